// The registry implementation of the build's platform (registry_win.cpp or registry_posix.cpp).
#pragma once

#include "app/registry.h"

namespace Registry {
IRegistry& Platform();
}  // namespace Registry
