// The platform's HKEY_LOCAL_MACHINE (machine_registry_win.cpp, machine_registry_posix.cpp).
#pragma once

#include "server/machine_registry.h"

namespace MachineRegistry {

IMachineRegistry& Platform();

}  // namespace MachineRegistry
