// The whole-file reader and the calibration file read through it, on arbitrary bytes. The first byte picks the size
// limit and the pixel count; the rest is the file. ReadFileBytes gives back exactly the file or refuses it as too
// large; the radiometric calibration reader accepts it or raises std::runtime_error. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file.h"
#include "scanner/raw_sensor_files.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t limit = uint64_t{data[0]} * 16;
  const int32_t pixels = 1 + data[0] % 64;
  const std::string path = FuzzSupport::WriteInput("whole.bin", data + 1, size - 1);

  try {
    const std::vector<uint8_t> bytes = ReadFileBytes(path, limit);
    if (bytes.size() != size - 1 || bytes.size() > limit ||
        (!bytes.empty() && std::memcmp(bytes.data(), data + 1, bytes.size()) != 0)) {
      std::abort();  // not the file's bytes
    }
    if (ReadFileText(path, limit).size() != bytes.size()) std::abort();
  } catch (const std::runtime_error& refused) {
    if (size - 1 <= limit || std::string(refused.what()).rfind("File too large: ", 0) != 0) std::abort();
  }

  std::vector<uint16_t> dark;
  try {
    (void)ReadRadiometricCal(path, pixels, dark);
  } catch (const std::runtime_error&) {
  }
  if (!dark.empty() && dark.size() != 3 * static_cast<size_t>(pixels)) std::abort();
  return 0;
}
