// The file form of the full-roll TIFFs, shared by the streaming writer and the stripe gather: a 16-byte header
// area that holds either header, pixel data from offset 16, and the directory behind the data, classic or BigTIFF.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "imaging/image_metadata.h"

constexpr uint64_t kFullRollDataOffset = 16;
constexpr uint64_t kClassicTiffLimit = uint64_t{1} << 32;

struct FullRollLayout {
  uint32_t width = 0;
  uint32_t rows = 0;
  int samplesPerPixel = 3;
  const ImageMetadata* metadata = nullptr;  // none: no text tags
  bool compressed = false;
  std::vector<uint64_t> stripOffsets;     // compressed only
  std::vector<uint64_t> stripByteCounts;  // compressed only
};

// "II", 42 and fourteen zero bytes: the header area of a file that has no directory yet.
void WriteFullRollHeaderArea(std::ostream& stream);

// True when the directory written at directoryOffset must take the BigTIFF form: its entries or external values
// would reach 4 GiB, where classic 32-bit offsets end.
bool FullRollNeedsBigTiff(uint64_t directoryOffset, const FullRollLayout& layout);

// The stream stands at directoryOffset (the end of the pixel data). Writes the directory there and the final
// header at offset 0, then leaves the stream at the end of the file. Throws when the stream fails.
void FinishFullRollTiff(std::ostream& stream, uint64_t directoryOffset, const FullRollLayout& layout);
