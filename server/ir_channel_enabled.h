// Switches the vendor scan software's setting "IrChannelSavedInPlanarFile" (HKEY_LOCAL_MACHINE) on for as long as
// the guard lives, and puts back what was there: the old value, or no value. Registry failures are logged and never
// raised; without the rights to write there the scan simply goes on without the setting.
#pragma once

namespace IrChannelRegistry {

inline constexpr const char* kKey = "Software\\Pakon\\TLA\\Scan\\Test";
inline constexpr const char* kValue = "IrChannelSavedInPlanarFile";

}  // namespace IrChannelRegistry

class IrChannelEnabled {
 public:
  // Reads the value and writes 1 unless it is already on; logs each step ("[REG] ...").
  IrChannelEnabled();
  virtual ~IrChannelEnabled() = default;
  IrChannelEnabled(const IrChannelEnabled&) = delete;
  IrChannelEnabled& operator=(const IrChannelEnabled&) = delete;

  // Restores the value when this guard wrote it: deletes it when there was none, else writes the old state (1 or
  // 0). Does nothing when the guard wrote nothing.
  virtual void Dispose();

  bool Existed = false;     // the value existed as a REG_DWORD when the guard was made
  bool WasEnabled = false;  // and it was not 0
  bool Changed = false;     // the guard wrote 1
};
