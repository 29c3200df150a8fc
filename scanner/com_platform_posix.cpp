// Without Windows there is no vendor server: its library is never found (as Windows reports a missing module) and
// there is no window to post to.
#include "scanner/com_platform_internal.h"

namespace {

constexpr uint32_t kModuleNotFound = 126;

class PosixComPlatform final : public IComPlatform {
 public:
  void SuppressErrorBoxes() override {}
  void SetLibraryFolder(const std::string&) override {}
  void* LoadLibraryByName(const std::string&, uint32_t& error) override {
    error = kModuleNotFound;
    return nullptr;
  }
  VendorResult EnterMultithreadedApartment() override { return kVendorOk; }
  VendorResult CreateInstance(const VendorGuid&, const VendorGuid&, void** object) override {
    *object = nullptr;
    return kVendorFail;
  }
  bool PostWindowMessage(void*, uint32_t, uintptr_t, intptr_t) override { return false; }
  bool DirectoryExists(const std::string&) override { return false; }
  bool FileExists(const std::string&) override { return false; }
  std::vector<std::string> ListLibraries(const std::string&) override { return {}; }
};

}  // namespace

IComPlatform& SystemComPlatform() {
  static PosixComPlatform platform;
  return platform;
}
