// HKEY_CURRENT_USER through advapi32. Every call opens its own key handle and closes it before returning, so the
// calls may come from any thread.
#include <windows.h>

#include <vector>

#include "app/registry_internal.h"

namespace Registry {
namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call asks for the length, the second fills a
// string of that size. Empty input or a failed conversion gives an empty string.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(count > 0 ? count : 0, L'\0');
  if (count > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

// Converts back with the same two passes, and gives the same empty result on empty input or
// failure.
std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  const int count = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(count > 0 ? count : 0, '\0');
  if (count > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), count, nullptr, nullptr);
  return utf8;
}

// Owns an open key; closes it on every path.
class Key {
 public:
  // A failed open leaves the handle null. The bool operator then reports it, so callers test the
  // key instead of catching errors.
  static Key Open(std::string_view path, REGSAM access) {
    Key key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, access, &key.handle_) != ERROR_SUCCESS) {
      key.handle_ = nullptr;
    }
    return key;
  }
  static Key Create(std::string_view path, REGSAM access) {
    Key key;
    // REG_OPTION_NON_VOLATILE makes the created key persist past a restart.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        &key.handle_, nullptr) != ERROR_SUCCESS) {
      key.handle_ = nullptr;
    }
    return key;
  }
  // Moving leaves the source null, so only one Key ever closes a handle.
  Key(Key&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_) RegCloseKey(handle_);
  }
  explicit operator bool() const { return handle_ != nullptr; }
  HKEY get() const { return handle_; }

 private:
  Key() = default;
  HKEY handle_ = nullptr;
};

bool SetValue(const Key& key, std::string_view name, DWORD type, const void* data, DWORD size) {
  return RegSetValueExW(key.get(), Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
         ERROR_SUCCESS;
}

class WinRegistry final : public IRegistry {
 public:
  std::optional<uint32_t> ReadDword(std::string_view keyPath, std::string_view name) override {
    const Key key = Key::Open(keyPath, KEY_READ);
    if (!key) return std::nullopt;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    const LONG result =
        RegQueryValueExW(key.get(), Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    // The size must come back as exactly four bytes. A value of any other size or type gives none.
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return std::nullopt;
    return data;
  }

  std::optional<std::string> ReadString(std::string_view keyPath, std::string_view name) override {
    const Key key = Key::Open(keyPath, KEY_READ);
    if (!key) return std::nullopt;
    const std::wstring wideName = Wide(name);
    DWORD type = 0;
    DWORD size = 0;
    // The first query only asks for the byte size; a size of 0 or a type other than REG_SZ ends it
    // here.
    if (RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size == 0) {
      return std::nullopt;
    }
    // One spare character: an odd byte count still fits, and the buffer is never read past what was written.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    // The whole buffer's size is passed. A value that grew past it between the two queries makes
    // the second query fail, giving none.
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    // Converts bytes to characters, then drops trailing NULs. "abc" stored with its terminator is
    // 8 bytes, so 4 characters, and 3 after trimming.
    size_t length = bytes / sizeof(wchar_t);
    while (length > 0 && buffer[length - 1] == L'\0') --length;
    return Utf8(buffer.data(), length);
  }

  bool WriteDword(std::string_view keyPath, std::string_view name, uint32_t value) override {
    const Key key = Key::Create(keyPath, KEY_WRITE);
    const DWORD data = value;
    return key && SetValue(key, name, REG_DWORD, &data, sizeof data);
  }

  // REG_SZ with its terminating NUL counted in the size.
  bool WriteString(std::string_view keyPath, std::string_view name, std::string_view value) override {
    const Key key = Key::Create(keyPath, KEY_WRITE);
    const std::wstring data = Wide(value);
    // "abc" is sent as 8 bytes: three UTF-16 characters plus the NUL that c_str provides.
    return key && SetValue(key, name, REG_SZ, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }

  bool TestWrite(std::string_view keyPath, std::string_view name) override {
    const Key key = Key::Create(keyPath, KEY_READ | KEY_WRITE);
    if (!key) return false;
    const DWORD one = 1;
    if (!SetValue(key, name, REG_DWORD, &one, sizeof one)) return false;
    // The delete's result is ignored: the test passes once the set worked, even if the value stays
    // behind.
    RegDeleteValueW(key.get(), Wide(name).c_str());
    return true;
  }
};

}  // namespace

// A single function-local instance, built on first use.
IRegistry& Platform() {
  static WinRegistry registry;
  return registry;
}

}  // namespace Registry
