// HKEY_LOCAL_MACHINE for the GUID discovery's tests: keys with their subkeys in order, values as raw bytes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "scanner/machine_registry.h"

namespace sim {

// Subkey lists are kept per path in the order AddSubkey was called, and values sit under the
// single key "path|name", so SetValue on the same path and name replaces the earlier bytes.
class FakeRegistry final : public IMachineRegistry {
 public:
  void AddSubkey(const std::string& path, const std::string& name) { subkeys_[path].push_back(name); }
  void SetValue(const std::string& path, const std::string& name, std::vector<uint8_t> bytes) {
    values_[path + "|" + name] = std::move(bytes);
  }
  // A REG_SZ value as Windows stores it: UTF-16LE with the terminating NUL.
  void SetText(const std::string& path, const std::string& name, const std::u16string& text) {
    std::vector<uint8_t> bytes;
    // Each UTF-16 unit goes in low byte first, and the appended u'\0' adds the terminator, so
    // u"AB" becomes the bytes 41 00 42 00 00 00.
    for (char16_t c : text + u'\0') {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    SetValue(path, name, std::move(bytes));
  }

  std::optional<std::string> FirstSubkeyName(const std::string& path, size_t maxChars) override {
    const auto it = subkeys_.find(path);
    // A name needs room for its terminator: with maxChars 4, "abc" is returned and "abcd" gives
    // nullopt. A path with no subkeys, or one never added, also gives nullopt.
    if (it == subkeys_.end() || it->second.empty() || it->second.front().size() >= maxChars) return std::nullopt;
    return it->second.front();
  }
  std::optional<std::vector<uint8_t>> ReadValue(const std::string& path, const std::string& name,
                                                size_t maxBytes) override {
    const auto it = values_.find(path + "|" + name);
    // A value of exactly maxBytes is returned. One byte more gives nullopt, the same answer as a
    // missing value.
    if (it == values_.end() || it->second.size() > maxBytes) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::vector<std::string>> subkeys_;
  std::map<std::string, std::vector<uint8_t>> values_;
};

class RegistryScope {
 public:
  // Installs the fake for the scope and resets it to nullptr on exit. Copying is deleted, so only
  // one destructor does that reset.
  explicit RegistryScope(IMachineRegistry& registry) { SetMachineRegistryForTest(&registry); }
  ~RegistryScope() { SetMachineRegistryForTest(nullptr); }
  RegistryScope(const RegistryScope&) = delete;
  RegistryScope& operator=(const RegistryScope&) = delete;
};

}  // namespace sim
