/*
 * Gives platforms without a Windows registry one that finds nothing, so every lookup returns none.
 */
#include "scanner/machine_registry.h"

namespace {

class NoRegistry final : public IMachineRegistry {
 public:
  std::optional<std::string> FirstSubkeyName(const std::string&, size_t) override { return std::nullopt; }
  std::optional<std::vector<uint8_t>> ReadValue(const std::string&, const std::string&, size_t) override {
    return std::nullopt;
  }
};

}  // namespace

IMachineRegistry& PlatformMachineRegistry() {
  // One instance for the process, built on first use.
  static NoRegistry registry;
  return registry;
}
