/*
 * Turns the registry value named by IrChannelRegistry on for the guard's lifetime through
 * MachineRegistry::Current(). The constructor records whether the value existed and was non-zero,
 * and writes 1 only when it was absent or 0. Dispose undoes exactly that write.
 */
#include "server/ir_channel_enabled.h"

#include <string>

#include "base/console.h"
#include "server/machine_registry.h"

namespace {

void Log(const std::string& text) { Console::WriteLine("[REG] " + text); }

}  // namespace

IrChannelEnabled::IrChannelEnabled() {
  using Read = IMachineRegistry::DwordRead;
  IMachineRegistry& registry = MachineRegistry::Current();
  const Read read = registry.ReadDword(IrChannelRegistry::kKey, IrChannelRegistry::kValue);
  if (read.State == Read::Outcome::KeyMissing) {
    Log("IrChannelSavedInPlanarFile key not found");
  } else if (read.State == Read::Outcome::ValueMissing) {
    Log("IrChannelSavedInPlanarFile did not exist");
  } else {
    // Existed is set only when a REG_DWORD was read; a missing key or value leaves both flags
    // false.
    Existed = true;
    WasEnabled = read.Value != 0;
    Log("IrChannelSavedInPlanarFile was " + std::to_string(read.Value));
  }
  // With nothing written, Changed stays false and Dispose leaves the value alone.
  if (Existed && WasEnabled) {
    Log("IrChannelSavedInPlanarFile already enabled, skipping write");
    return;
  }
  const IMachineRegistry::WriteStatus status =
      registry.CreateAndSetDword(IrChannelRegistry::kKey, IrChannelRegistry::kValue, 1);
  // On either failure Changed stays false, so Dispose will not delete or overwrite a value this
  // guard never set.
  if (status.CreateStatus != 0) {
    Log("RegCreateKeyEx failed: " + std::to_string(status.CreateStatus));
    return;
  }
  if (status.SetStatus != 0) {
    Log("RegSetValueEx failed: " + std::to_string(status.SetStatus));
    return;
  }
  Changed = true;
  Log("Set IrChannelSavedInPlanarFile = 1");
}

void IrChannelEnabled::Dispose() {
  if (!Changed) return;
  IMachineRegistry& registry = MachineRegistry::Current();
  // A value the guard created is deleted rather than set to 0, so the registry returns to having
  // no value.
  if (!Existed) {
    if (registry.OpenAndDeleteValue(IrChannelRegistry::kKey, IrChannelRegistry::kValue)) {
      Log("Deleted IrChannelSavedInPlanarFile (did not exist before)");
    }
    return;
  }
  // The set's own result is not reported; only a failure to open the key suppresses the log line.
  const uint32_t value = WasEnabled ? 1 : 0;
  if (registry.OpenAndSetDword(IrChannelRegistry::kKey, IrChannelRegistry::kValue, value)) {
    Log("Restored IrChannelSavedInPlanarFile = " + std::to_string(value));
  }
}
