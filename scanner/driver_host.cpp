/*
 * Keeps the installed host in an atomic pointer; while none is set, Current falls back to the
 * platform's default host.
 */
#include "scanner/driver_host.h"

#include <atomic>

IDriverHost& PlatformDriverHost();

namespace {
std::atomic<IDriverHost*> g_host{nullptr};
}  // namespace

namespace DriverHost {

IDriverHost& Current() {
  IDriverHost* host = g_host.load(std::memory_order_acquire);
  return host != nullptr ? *host : PlatformDriverHost();
}

void Set(IDriverHost* host) { g_host.store(host, std::memory_order_release); }

}  // namespace DriverHost
