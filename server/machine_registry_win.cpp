// HKEY_LOCAL_MACHINE through advapi32. Writing there needs administrator rights. The values belong to the vendor's
// 32-bit software, which on 64-bit Windows sees the 32-bit view of the key; a 64-bit build of this program asks for
// that view too (KEY_WOW64_32KEY), so both read and write the same value. 32-bit Windows ignores the flag.
#include <windows.h>

#include <string>

#include "imaging/utf16_text.h"
#include "server/machine_registry_internal.h"

namespace MachineRegistry {
namespace {

constexpr REGSAM kView = KEY_WOW64_32KEY;

// Registry names as the wide-character calls take them (UTF-16 is what wchar_t holds on Windows).
std::wstring Wide(std::string_view text) {
  const std::u16string utf16 = Utf16FromUtf8(text);
  return std::wstring(utf16.begin(), utf16.end());
}

// Closes on every path.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (handle_) RegCloseKey(handle_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY* Out() { return &handle_; }
  HKEY Get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

class WinMachineRegistry final : public IMachineRegistry {
 public:
  DwordRead ReadDword(std::string_view key, std::string_view name) override {
    DwordRead read;
    OpenKey open;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_READ | kView, open.Out()) != ERROR_SUCCESS)
      return read;
    read.State = DwordRead::Outcome::ValueMissing;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(open.Get(), Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value) {
      read.State = DwordRead::Outcome::Present;
      read.Value = value;
    }
    return read;
  }

  WriteStatus CreateAndSetDword(std::string_view key, std::string_view name, uint32_t value) override {
    WriteStatus status;
    OpenKey open;
    status.CreateStatus = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS | kView, nullptr, open.Out(), nullptr);
    if (status.CreateStatus != ERROR_SUCCESS) return status;
    const DWORD data = value;
    status.SetStatus =
        RegSetValueExW(open.Get(), Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    return status;
  }

  bool OpenAndSetDword(std::string_view key, std::string_view name, uint32_t value) override {
    OpenKey open;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_ALL_ACCESS | kView, open.Out()) != ERROR_SUCCESS) {
      return false;
    }
    const DWORD data = value;
    RegSetValueExW(open.Get(), Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    return true;
  }

  bool OpenAndDeleteValue(std::string_view key, std::string_view name) override {
    OpenKey open;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, KEY_ALL_ACCESS | kView, open.Out()) != ERROR_SUCCESS) {
      return false;
    }
    RegDeleteValueW(open.Get(), Wide(name).c_str());
    return true;
  }
};

}  // namespace

IMachineRegistry& Platform() {
  static WinMachineRegistry registry;
  return registry;
}

}  // namespace MachineRegistry
