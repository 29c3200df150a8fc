// The firmware file reader on arbitrary text: it returns records or raises HexFormatError, nothing else. What it
// returns is at least one data piece and the one end record last, and every data piece holds 1 to 16 bytes inside
// the controller's 64 KiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "scanner/intel_hex_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const std::vector<HexRecord> records = IntelHexParser::Parse(std::span<const uint8_t>(data, size));
    if (records.size() < 2 || records.back().Type != 1 || !records.back().Data.empty()) std::abort();
    for (size_t i = 0; i + 1 < records.size(); ++i) {
      const HexRecord& r = records[i];
      if (r.Type != 0 || r.Length == 0 || r.Length > 16 || r.Data.size() != r.Length) std::abort();
      if (uint32_t{r.Address} + r.Length > 0x10000) std::abort();
    }
  } catch (const HexFormatError&) {
  }
  return 0;
}
