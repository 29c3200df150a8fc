// The stand-in imaging library "loaded" in the test process: for its lifetime it is the binding's view of the
// loaded modules, so PiLibrary::Resolve finds the stand-in's exports (all, the partial set, or none) and calls them
// in process. Memory reads see the stand-in's 64-byte pattern at kPatternAddress, whatever the pointer size.
//
//   FakePiLibrary library;                       // loaded, all 19 exports; the binding starts empty
//   PiLibrary::Resolve();
//   ... code under test ...
//   StandinPi::Journal();
#pragma once

#include <cstdint>
#include <string>

#include "server/vendor_modules.h"
#include "tests/vendor_standin/standin_pi_library.h"

class FakePiLibrary final : public IVendorModules {
 public:
  static constexpr uintptr_t kModule = 0x10000000;
  static constexpr uint32_t kPatternAddress = 0x10002000;

  explicit FakePiLibrary(StandinPi::Variant variant = StandinPi::Variant::Full, bool loaded = true);
  // Puts the system's view back and empties the binding and the stand-in's state.
  ~FakePiLibrary() override;
  FakePiLibrary(const FakePiLibrary&) = delete;
  FakePiLibrary& operator=(const FakePiLibrary&) = delete;

  void SetLoaded(bool loaded) { loaded_ = loaded; }
  int FindLoadedCalls() const { return findLoadedCalls_; }

  void* FindLoaded(const std::string& fileName) override;
  void* FindExport(void* module, const std::string& name) override;
  bool ReadMemory(uintptr_t address, size_t length, uint8_t* out) override;

 private:
  StandinPi::Variant variant_;
  bool loaded_;
  int findLoadedCalls_ = 0;
};
