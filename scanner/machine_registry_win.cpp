/*
 * Reads HKEY_LOCAL_MACHINE through advapi32: each call opens the key read-only, makes one query
 * into a buffer sized by the caller's limit, closes the key and trims the buffer to what Windows
 * reported.
 */
#include <windows.h>

#include "base/path_text.h"
#include "scanner/machine_registry.h"

namespace {

std::wstring Wide(const std::string& text) { return PathFromUtf8(text).wstring(); }

// Keys are opened read-only and closed right after use; nothing is cached.
class Advapi32Registry final : public IMachineRegistry {
 public:
  std::optional<std::string> FirstSubkeyName(const std::string& path, size_t maxChars) override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring name(maxChars, L'\0');
    // Goes in as the buffer's size in characters and comes back as the name's length without its
    // terminating null; a name that does not fit fails the call.
    DWORD length = static_cast<DWORD>(maxChars);
    const LONG result = RegEnumKeyExW(key, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return std::nullopt;
    name.resize(length);
    return PathToUtf8(std::filesystem::path(name));
  }

  std::optional<std::vector<uint8_t>> ReadValue(const std::string& path, const std::string& name,
                                                size_t maxBytes) override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<uint8_t> bytes(maxBytes);
    // Goes in as the buffer's capacity and comes back as the bytes written; no type is asked for,
    // so a value of any type comes back as raw bytes.
    DWORD size = static_cast<DWORD>(maxBytes);
    const LONG result = RegQueryValueExW(key, Wide(name).c_str(), nullptr, nullptr, bytes.data(), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return std::nullopt;  // ERROR_MORE_DATA included: the value is too long
    bytes.resize(size);
    return bytes;
  }
};

}  // namespace

IMachineRegistry& PlatformMachineRegistry() {
  static Advapi32Registry registry;
  return registry;
}
