/*
 * Returns the implementation installed through SetVendorModules when one is set, otherwise the
 * platform's SystemVendorModules.
 */
#include "server/vendor_modules.h"

#include <atomic>

IVendorModules& SystemVendorModules();

namespace {
std::atomic<IVendorModules*> s_override{nullptr};
}  // namespace

IVendorModules& VendorModules() {
  IVendorModules* replaced = s_override.load();
  return replaced ? *replaced : SystemVendorModules();
}

void SetVendorModules(IVendorModules* modules) { s_override.store(modules); }
