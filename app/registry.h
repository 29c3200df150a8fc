// The current user's registry values (HKEY_CURRENT_USER), behind an interface so that the settings and preference
// logic runs and is tested without Windows. Key paths and value names are given as in the registry
// ("SOFTWARE\\Norvale"); texts are UTF-8 here and UTF-16 in the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class IRegistry {
 public:
  virtual ~IRegistry() = default;

  // None when the key or the value is missing, cannot be read, or has another type than REG_DWORD.
  virtual std::optional<uint32_t> ReadDword(std::string_view key, std::string_view name) = 0;
  // REG_SZ only: none for any other type and for a value of zero length; trailing NUL characters are removed.
  virtual std::optional<std::string> ReadString(std::string_view key, std::string_view name) = 0;
  // Each write opens the key for writing (creating it when missing), sets the value and closes the key. False when
  // the key cannot be opened or the value not set.
  virtual bool WriteDword(std::string_view key, std::string_view name, uint32_t value) = 0;
  virtual bool WriteString(std::string_view key, std::string_view name, std::string_view value) = 0;
  // The storage test: opens (creating) the key for reading and writing, sets `name` to the DWORD 1 and deletes it
  // again. True when the key opened and the value could be set.
  virtual bool TestWrite(std::string_view key, std::string_view name) = 0;
};

namespace Registry {

// The platform's registry: advapi32 on Windows; elsewhere one that holds nothing and refuses every write.
IRegistry& Current();
// Test seam: replaces the registry until called again with nullptr.
void SetForTest(IRegistry* registry);

}  // namespace Registry
