/*
 * Chooses the registry every reader gets: a test registry while one is set, otherwise the
 * platform's own.
 */
#include "scanner/machine_registry.h"

#include <atomic>

// advapi32 on Windows; elsewhere a registry without keys.
IMachineRegistry& PlatformMachineRegistry();

namespace {
std::atomic<IMachineRegistry*> g_registry{nullptr};
}  // namespace

IMachineRegistry& MachineRegistry() {
  // The acquire load pairs with the release store below, so the test registry's setup is visible
  // here.
  IMachineRegistry* registry = g_registry.load(std::memory_order_acquire);
  return registry != nullptr ? *registry : PlatformMachineRegistry();
}

void SetMachineRegistryForTest(IMachineRegistry* registry) { g_registry.store(registry, std::memory_order_release); }
