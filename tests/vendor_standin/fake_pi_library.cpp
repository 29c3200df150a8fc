/*
 * Serves the module lookups and memory reads the binding makes during a test. The constructor
 * clears PiLibrary, ColorService and StandinPi state, places the pattern, then installs itself;
 * the destructor uninstalls itself before clearing again.
 */
#include "tests/vendor_standin/fake_pi_library.h"

#include <algorithm>
#include <cstring>

#include "server/color_service.h"
#include "server/pi_library.h"

FakePiLibrary::FakePiLibrary(StandinPi::Variant variant, bool loaded) : variant_(variant), loaded_(loaded) {
  PiLibrary::ResetForTest();
  ColorService::ResetForTest();
  StandinPi::Reset();
  StandinPi::SetPatternAddress(kPatternAddress);
  SetVendorModules(this);
}

FakePiLibrary::~FakePiLibrary() {
  SetVendorModules(nullptr);
  PiLibrary::ResetForTest();
  ColorService::ResetForTest();
  StandinPi::Reset();
}

void* FakePiLibrary::FindLoaded(const std::string& fileName) {
  // Counted even when nothing is loaded.
  ++findLoadedCalls_;
  return loaded_ && fileName == "PakonIMAu.dll" ? reinterpret_cast<void*>(kModule) : nullptr;
}

void* FakePiLibrary::FindExport(void* module, const std::string& name) {
  if (module != reinterpret_cast<void*>(kModule)) return nullptr;
  // Only names the chosen variant offers resolve.
  const std::vector<std::string> offered = StandinPi::ExportNames(variant_);
  if (std::find(offered.begin(), offered.end(), name) == offered.end()) return nullptr;
  return StandinPi::ExportAddress(name);
}

bool FakePiLibrary::ReadMemory(uintptr_t address, size_t length, uint8_t* out) {
  // The span must fit inside the pattern: kPatternAddress + 60 with length 4 passes, length 5
  // fails, and out stays untouched.
  if (address < kPatternAddress || address + length > kPatternAddress + StandinPi::kPatternSize) return false;
  std::memcpy(out, StandinPi::Pattern() + (address - kPatternAddress), length);
  return true;
}
