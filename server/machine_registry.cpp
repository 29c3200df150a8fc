/*
 * Hands out the platform registry unless a test has installed a replacement through a process-wide
 * pointer.
 */
#include "server/machine_registry.h"

#include "server/machine_registry_internal.h"

namespace MachineRegistry {
namespace {

IMachineRegistry* s_override = nullptr;

}  // namespace

IMachineRegistry& Current() { return s_override ? *s_override : Platform(); }

void SetForTest(IMachineRegistry* registry) { s_override = registry; }

}  // namespace MachineRegistry
