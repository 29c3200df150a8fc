// Values under HKEY_LOCAL_MACHINE that the scan server touches (the vendor scan software's settings), behind an
// interface so that the code using them runs and is tested without Windows. Key paths are UTF-8 as written in the
// registry ("Software\\Pakon\\..."); every call opens its key and closes it before returning.
#pragma once

#include <cstdint>
#include <string_view>

class IMachineRegistry {
 public:
  struct DwordRead {
    enum class Outcome {
      KeyMissing,    // the key could not be opened for reading
      ValueMissing,  // the value could not be read, or is not a REG_DWORD
      Present,
    };
    Outcome State = Outcome::KeyMissing;
    uint32_t Value = 0;
  };
  // System error codes of a create-and-set; 0 is success. SetStatus is 0 when the create failed (nothing was set).
  struct WriteStatus {
    long CreateStatus = 0;
    long SetStatus = 0;
  };

  virtual ~IMachineRegistry() = default;
  // RegOpenKeyExW with KEY_READ, RegQueryValueExW into four bytes.
  virtual DwordRead ReadDword(std::string_view key, std::string_view name) = 0;
  // RegCreateKeyExW with KEY_ALL_ACCESS (no class, default options and security), then RegSetValueExW REG_DWORD.
  virtual WriteStatus CreateAndSetDword(std::string_view key, std::string_view name, uint32_t value) = 0;
  // RegOpenKeyExW with KEY_ALL_ACCESS, then RegSetValueExW REG_DWORD / RegDeleteValueW. False only when the key did
  // not open; the result of the set or delete is not reported.
  virtual bool OpenAndSetDword(std::string_view key, std::string_view name, uint32_t value) = 0;
  virtual bool OpenAndDeleteValue(std::string_view key, std::string_view name) = 0;
};

namespace MachineRegistry {

// advapi32 on Windows; elsewhere a registry that holds nothing and refuses writes (access denied).
IMachineRegistry& Current();
// Test seam: replaces the registry until called again with nullptr.
void SetForTest(IMachineRegistry* registry);

}  // namespace MachineRegistry
