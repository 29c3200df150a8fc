/*
 * Hands out the platform registry unless a test has installed its own with SetForTest. The
 * override is an atomic pointer, so any thread sees the swap.
 */
#include "app/registry.h"

#include <atomic>

#include "app/registry_internal.h"

namespace Registry {
namespace {
std::atomic<IRegistry*> g_override{nullptr};
}  // namespace

IRegistry& Current() {
  // The acquire pairs with the release in SetForTest, so a reader sees the installed object fully
  // built.
  IRegistry* registry = g_override.load(std::memory_order_acquire);
  return registry ? *registry : Platform();
}

void SetForTest(IRegistry* registry) { g_override.store(registry, std::memory_order_release); }

}  // namespace Registry
