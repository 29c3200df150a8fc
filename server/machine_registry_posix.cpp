#include "server/machine_registry_internal.h"

namespace MachineRegistry {
namespace {

// No registry outside Windows: nothing can be read, and writes fail as they do for a user without the rights.
class NoRegistry final : public IMachineRegistry {
 public:
  static constexpr long kAccessDenied = 5;
  DwordRead ReadDword(std::string_view, std::string_view) override { return {}; }
  WriteStatus CreateAndSetDword(std::string_view, std::string_view, uint32_t) override { return {kAccessDenied, 0}; }
  bool OpenAndSetDword(std::string_view, std::string_view, uint32_t) override { return false; }
  bool OpenAndDeleteValue(std::string_view, std::string_view) override { return false; }
};

}  // namespace

IMachineRegistry& Platform() {
  static NoRegistry registry;
  return registry;
}

}  // namespace MachineRegistry
