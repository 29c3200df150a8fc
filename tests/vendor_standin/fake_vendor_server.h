// The stand-in vendor server behind the COM bridge without any registration: for its lifetime the fake is the
// bridge's platform, so ComBridge::Initialize creates a stand-in object and every wrapper reaches it through the
// vendor slots. Usable from any subsystem's tests:
//
//   FakeVendorServer vendor;                      // vendor.Config(): strip size, failures, lies (before Connect)
//   std::optional<ComContext> context = vendor.Connect();
//   ... code under test calls ComBridge::* with the context ...
//   vendor.Journal().CallsOf("ClientMemoryBufferAdd");
//   ComBridge::Shutdown(context);                 // before the fake goes away
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scanner/com_bridge.h"
#include "scanner/com_platform.h"
#include "tests/vendor_standin/standin_server.h"

class FakeVendorServer final : public IComPlatform {
 public:
  explicit FakeVendorServer(StandinConfig config = {});
  // Puts the system's platform back. Connections must have been shut down.
  ~FakeVendorServer() override;
  FakeVendorServer(const FakeVendorServer&) = delete;
  FakeVendorServer& operator=(const FakeVendorServer&) = delete;

  StandinConfig& Config() { return config_; }
  StandinJournal& Journal() { return journal_; }
  const StandinJournal& Journal() const { return journal_; }
  // ComBridge::Initialize(window) against the stand-in.
  std::optional<ComContext> Connect(WindowHandle window = nullptr);

  struct Posted {
    void* Window;
    uint32_t Message;
    uintptr_t WParam;
    intptr_t LParam;
  };
  std::vector<Posted> Posts() const;
  // Names given to LoadLibraryByName, in order.
  std::vector<std::string> Loaded() const;

  // Platform behaviour, set before Connect.
  uint32_t LoadError = 0;                       // the vendor library fails to load with this system error
  VendorResult ApartmentResult = kVendorOk;     // what entering the apartment returns
  bool RefusePosts = false;                     // posting to the window fails
  std::set<std::string> Directories{ComBridge::kServerFolder};
  std::set<std::string> Files{std::string(ComBridge::kServerFolder) + "\\" + ComBridge::kVendorLibrary,
                              std::string(ComBridge::kServerFolder) + "\\msvcr71.dll"};
  std::vector<std::string> Libraries{"PakonIMAu.dll", "msvcr71.dll"};  // what listing the folder finds
  bool ListingFails = false;
  // Runs while the server object is being created: what else happens while the vendor server starts.
  std::function<void()> WhileCreating;

  // IComPlatform.
  void SuppressErrorBoxes() override {}
  void SetLibraryFolder(const std::string&) override {}
  void* LoadLibraryByName(const std::string& name, uint32_t& error) override;
  VendorResult EnterMultithreadedApartment() override { return ApartmentResult; }
  VendorResult CreateInstance(const VendorGuid& classId, const VendorGuid& interfaceId, void** object) override;
  bool PostWindowMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  bool DirectoryExists(const std::string& path) override { return Directories.count(path) != 0; }
  bool FileExists(const std::string& path) override { return Files.count(path) != 0; }
  std::vector<std::string> ListLibraries(const std::string& folder) override;

 private:
  StandinConfig config_;
  StandinJournal journal_;
  mutable std::mutex lock_;
  std::vector<Posted> posts_;
  std::vector<std::string> loaded_;
};
