/*
 * Picks the platform per call: an installed replacement when set, else the system's; the pointer
 * is read atomically, never owned.
 */
#include "scanner/com_platform.h"

#include <atomic>

#include "scanner/com_platform_internal.h"

namespace {
std::atomic<IComPlatform*> g_installed{nullptr};
}  // namespace

IComPlatform& ComPlatform() {
  IComPlatform* installed = g_installed.load();
  return installed != nullptr ? *installed : SystemComPlatform();
}

void SetComPlatform(IComPlatform* platform) { g_installed.store(platform); }
