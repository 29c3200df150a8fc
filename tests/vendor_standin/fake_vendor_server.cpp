#include "tests/vendor_standin/fake_vendor_server.h"

#include <stdexcept>

namespace {
constexpr uint32_t kModuleNotFound = 126;
constexpr VendorResult kClassNotRegistered = static_cast<int32_t>(0x80040154);  // REGDB_E_CLASSNOTREG
}  // namespace

FakeVendorServer::FakeVendorServer(StandinConfig config) : config_(std::move(config)) { SetComPlatform(this); }

FakeVendorServer::~FakeVendorServer() { SetComPlatform(nullptr); }

std::optional<ComContext> FakeVendorServer::Connect(WindowHandle window) { return ComBridge::Initialize(window); }

std::vector<FakeVendorServer::Posted> FakeVendorServer::Posts() const {
  std::lock_guard<std::mutex> hold(lock_);
  return posts_;
}

std::vector<std::string> FakeVendorServer::Loaded() const {
  std::lock_guard<std::mutex> hold(lock_);
  return loaded_;
}

void* FakeVendorServer::LoadLibraryByName(const std::string& name, uint32_t& error) {
  std::lock_guard<std::mutex> hold(lock_);
  // The name is recorded before the check, so failed loads also show up in Loaded().
  loaded_.push_back(name);
  const bool vendor = name == ComBridge::kVendorLibrary;
  // Only the vendor library is governed by LoadError; any other name loads only if it is listed in
  // Files.
  if ((vendor && LoadError != 0) || (!vendor && Files.count(name) == 0)) {
    error = vendor ? LoadError : kModuleNotFound;
    return nullptr;
  }
  error = 0;
  // A module handle is only ever printed; any distinct non-null value will do.
  return reinterpret_cast<void*>(uintptr_t{0x10000000} + 0x10000 * loaded_.size());
}

VendorResult FakeVendorServer::CreateInstance(const VendorGuid& classId, const VendorGuid& interfaceId,
                                              void** object) {
  *object = nullptr;
  // WhileCreating runs only after the class check passes, so it never fires for an unknown class.
  if (classId != VendorIds::kTlx) return kClassNotRegistered;
  if (WhileCreating) WhileCreating();
  return Standin::CreateServer(config_, journal_, interfaceId, object);
}

bool FakeVendorServer::PostWindowMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> hold(lock_);
  // A refused post is not recorded in posts_.
  if (RefusePosts) return false;
  posts_.push_back({window, message, wParam, lParam});
  return true;
}

std::vector<std::string> FakeVendorServer::ListLibraries(const std::string&) {
  if (ListingFails) throw std::runtime_error("listing failed");
  return Libraries;
}
