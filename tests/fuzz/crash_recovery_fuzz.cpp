// Crash recovery on what an interrupted scan may have left: an arbitrary start sidecar (its "ccd_width") and stripe
// files of arbitrary lengths. The first byte gives the number of stripes (1 to 3), the next two bytes of each its
// length (little-endian), the rest is the sidecar's text. The scan is recovered or refused; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/crash_recovery.h"
#include "app/deverez_registry.h"
#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "tests/app/fake_registry.h"
#include "tests/fuzz/fuzz_file.h"

namespace {

class NullWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

constexpr const char* kStamp = "2026-03-14-091502";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path output = [] {
    Console::SetOut(std::make_shared<NullWriter>());
    static FakeRegistry registry;  // the preferences name the output folder; lives as long as the process
    const std::filesystem::path folder = PathFromUtf8(FuzzSupport::InputPath("recovery"));
    std::filesystem::create_directories(folder);
    registry.PutRawString(DeverezRegistry::kKeyPath, "OutputDirectory", PathToUtf8(folder) + "/");
    return folder;
  }();
  if (size < 1) return 0;
  const size_t stripes = 1 + data[0] % 3;
  if (size < 1 + 2 * stripes) return 0;
  const std::filesystem::path scan = output / kStamp;
  std::filesystem::create_directories(scan / ".stripes");
  for (size_t s = 0; s < stripes; ++s) {
    const size_t length = data[1 + 2 * s] | size_t{data[2 + 2 * s]} << 8;
    const std::vector<uint8_t> bytes(length, static_cast<uint8_t>(s));
    char name[32];
    std::snprintf(name, sizeof name, "stripe_%04zu.bin", s);
    WriteFileBytes(PathToUtf8(scan / ".stripes" / name), bytes.data(), bytes.size());
  }
  const size_t text = 1 + 2 * stripes;
  WriteFileBytes(PathToUtf8(scan / (std::string("fullroll-") + kStamp + ".json")), data + text, size - text);
  PakonScan::RecoverUnfinishedScans();
  std::error_code ignored;
  std::filesystem::remove_all(scan, ignored);
  return 0;
}
