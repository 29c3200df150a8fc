// Outside Windows there is no registry: nothing is stored and every write is refused, so the settings fall back
// to their file or to memory.
#include "app/registry_internal.h"

namespace Registry {
namespace {

class NoRegistry final : public IRegistry {
 public:
  std::optional<uint32_t> ReadDword(std::string_view, std::string_view) override { return std::nullopt; }
  std::optional<std::string> ReadString(std::string_view, std::string_view) override { return std::nullopt; }
  bool WriteDword(std::string_view, std::string_view, uint32_t) override { return false; }
  bool WriteString(std::string_view, std::string_view, std::string_view) override { return false; }
  bool TestWrite(std::string_view, std::string_view) override { return false; }
};

}  // namespace

IRegistry& Platform() {
  static NoRegistry registry;
  return registry;
}

}  // namespace Registry
