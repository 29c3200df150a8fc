// Read-only access to HKEY_LOCAL_MACHINE, where Windows keeps the interface GUIDs of USB devices. The advapi32
// reader in the program; a fake in tests; outside Windows nothing is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class IMachineRegistry {
 public:
  virtual ~IMachineRegistry() = default;
  // Name of the first subkey (index 0) of HKLM\`path`, opened for reading; none when the key or the subkey is
  // missing or the name is longer than `maxChars` characters.
  virtual std::optional<std::string> FirstSubkeyName(const std::string& path, size_t maxChars) = 0;
  // The bytes of value `name` under HKLM\`path`, whatever its type; none when missing or longer than `maxBytes`.
  virtual std::optional<std::vector<uint8_t>> ReadValue(const std::string& path, const std::string& name,
                                                        size_t maxBytes) = 0;
};

IMachineRegistry& MachineRegistry();
// Replaces the registry until called again with nullptr.
void SetMachineRegistryForTest(IMachineRegistry* registry);
