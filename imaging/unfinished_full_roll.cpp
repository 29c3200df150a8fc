/*
 * Recognizes a full-roll file whose writer stopped before writing its directory, and finishes it
 * in place. IsUnfinishedFullRoll compares the first kFullRollDataOffset bytes with the unfinished
 * header. FinishUnfinishedFullRoll checks the layout and that header, then counts whole rows from
 * the file size. It pads the end to an even offset and lets FinishFullRollTiff write the directory
 * there, returning the size, the row count and the leftover bytes.
 */
#include "imaging/unfinished_full_roll.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "base/file.h"
#include "base/file_stream.h"
#include "imaging/full_roll_tiff.h"

namespace {

constexpr size_t kFileBuffer = 65536;  // only the directory is written through it

[[noreturn]] void CannotFinish(const std::string& path, const std::string& reason) {
  throw std::runtime_error("Cannot finish full roll: " + path + " (" + reason + ")");
}

}  // namespace

bool IsUnfinishedFullRoll(const std::string& path) {
  const File file = File::Open(path, FileOpenMode::OpenRead);
  std::array<uint8_t, kFullRollDataOffset> header{};
  // A file shorter than the header reads short and counts as not unfinished rather than throwing.
  if (file.ReadSomeAt(0, header.data(), header.size()) != header.size()) return false;
  static constexpr std::array<uint8_t, kFullRollDataOffset> kUnfinished = {'I', 'I', 42};
  return header == kUnfinished;
}

UnfinishedFullRoll FinishUnfinishedFullRoll(const std::string& path, int32_t width, int32_t samplesPerPixel,
                                            const ImageMetadata& metadata) {
  if (width < 1 || (samplesPerPixel != 3 && samplesPerPixel != 4)) {
    CannotFinish(path, "layout of " + std::to_string(width) + " pixels x " + std::to_string(samplesPerPixel) +
                           " samples");
  }
  if (!IsUnfinishedFullRoll(path)) CannotFinish(path, "not an unfinished full roll");
  UnfinishedFullRoll roll;
  roll.bytes = File::Open(path, FileOpenMode::OpenRead).Size();
  // 64-bit: a width near INT32_MAX times 8 bytes still fits.
  const uint64_t rowBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(samplesPerPixel) * 2;
  // After the header check the file holds at least kFullRollDataOffset bytes, so the subtraction
  // does not wrap. Example: width 1000 with 3 samples gives 6000-byte rows; 12500 data bytes give
  // 2 rows and a partial of 500.
  const uint64_t rows = (roll.bytes - kFullRollDataOffset) / rowBytes;
  if (rows == 0) CannotFinish(path, "no whole line of " + std::to_string(rowBytes) + " bytes");
  if (rows > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) CannotFinish(path, "too many lines");
  roll.rows = static_cast<uint32_t>(rows);
  roll.partial = roll.bytes - kFullRollDataOffset - rows * rowBytes;

  FileStream stream(path, FileOpenMode::OpenReadWrite, kFileBuffer);
  stream.seekp(static_cast<std::streamoff>(roll.bytes));
  // A directory starts on a word boundary.
  uint64_t directoryOffset = roll.bytes;
  // An odd length gets one zero byte first, so the offset handed to FinishFullRollTiff is even.
  if (directoryOffset % 2 != 0) {
    stream.put('\0');
    ++directoryOffset;
  }
  FullRollLayout layout;
  layout.width = static_cast<uint32_t>(width);
  layout.rows = roll.rows;
  layout.samplesPerPixel = samplesPerPixel;
  layout.metadata = &metadata;
  FinishFullRollTiff(stream, directoryOffset, layout);
  stream.Close();
  return roll;
}
