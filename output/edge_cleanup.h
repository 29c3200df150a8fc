// Cleans the two ends of a full-roll TIFF in place: bright film base before the first frame and after the last
// is replaced by the colours of the nearest image row, blended in over eight rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace EdgeCleanup {

// Returns (leading rows cleaned, trailing rows cleaned). Only a classic TIFF it understands is touched: one
// uncompressed strip of chunky 16-bit samples, at least R, G and B, in either byte order, whose pixel data lie in
// the file. Anything else (a BigTIFF, a compressed or foreign file) is logged and left as it is: (0, 0). Read and
// write errors propagate; rows already rewritten stay rewritten.
std::pair<int32_t, int32_t> CleanupEdges(const std::string& path);

// bytes[offset..offset+3], most significant byte first; std::out_of_range past the end.
uint32_t ReadUInt32BigEndian(std::span<const uint8_t> bytes, size_t offset);

}  // namespace EdgeCleanup
