// One or more lines of little-endian 16-bit samples with the number of the first line. Carries the calibrated
// output lines of a scan (ScanLine) and the raw sensor readouts (RawReadout).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ScanLineEventArgs {
  std::vector<uint8_t> Data;
  int32_t StartLine = 0;  // output line number, or readout number for raw readouts
  int32_t LineCount = 1;

  // Buffers compare by their bytes.
  bool operator==(const ScanLineEventArgs&) const = default;
  // "ScanLineEventArgs { Data = byte[16000], StartLine = 0, LineCount = 1 }"
  std::string ToString() const;
};

template <>
struct std::hash<ScanLineEventArgs> {
  size_t operator()(const ScanLineEventArgs& e) const noexcept;
};
