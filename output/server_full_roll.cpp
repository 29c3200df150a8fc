#include "output/server_full_roll.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/cut_list_writer.h"
#include "base/decimal_text.h"
#include "base/hex_text.h"
#include "base/local_time.h"
#include "base/utc_time.h"
#include "base/file.h"
#include "base/file_stream.h"
#include "output/jpeg_writer.h"
#include "output/save_pipeline.h"
#include "output/scan_record.h"
#include "scanner/client_memory_save.h"

namespace SavePipeline {

namespace {

constexpr int64_t kPixelOffset = 8;
constexpr uint16_t kEntryCount = 17;
constexpr int64_t kDirectoryBytes = 2 + kEntryCount * 12 + 4;  // 210: the extra area follows at P + 210
constexpr int64_t kMaxRows = 65535;                            // ImageLength and RowsPerStrip are SHORT
constexpr int64_t kClassicLimit = int64_t{1} << 32;
constexpr size_t kWriteBuffer = 64 * 1024;
constexpr const char* kSoftware = "NORVALE-DEVEREZ";

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4 };

// The directory and the extra area behind it, all big-endian, for pixel data of `dataBytes` ending at P.
std::string DirectoryBytes(int32_t length, int32_t height, int64_t dataBytes, const std::string& description,
                           const std::string& software, const std::string& dateTime) {
  const uint32_t p = static_cast<uint32_t>(kPixelOffset + dataBytes);
  const uint32_t x = p + kDirectoryBytes;
  const uint32_t nd = static_cast<uint32_t>(description.size());
  const uint32_t ns = static_cast<uint32_t>(software.size());
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[kEntryCount] = {
      {256, kLong, 1, static_cast<uint32_t>(length)},
      {257, kShort, 1, static_cast<uint32_t>(height)},
      {258, kShort, 3, x},
      {259, kShort, 1, 1},
      {262, kShort, 1, 2},
      {270, kAscii, nd, x + 24},
      {273, kLong, 1, static_cast<uint32_t>(kPixelOffset)},
      {274, kShort, 1, 1},
      {277, kShort, 1, 3},
      {278, kShort, 1, static_cast<uint32_t>(height)},
      {279, kLong, 1, static_cast<uint32_t>(dataBytes)},
      {280, kShort, 3, x + 6},
      {281, kShort, 3, x + 12},
      {284, kShort, 1, 1},
      {305, kAscii, ns, x + 24 + nd},
      {306, kAscii, static_cast<uint32_t>(dateTime.size()), x + 24 + nd + ns},
      {339, kShort, 3, x + 18},
  };
  std::ostringstream out;
  JpegWriter::WriteU16BE(out, kEntryCount);
  for (const Entry& entry : entries) {
    JpegWriter::WriteU16BE(out, entry.tag);
    JpegWriter::WriteU16BE(out, entry.type);
    JpegWriter::WriteU32BE(out, entry.count);
    // A single SHORT stands in the first two bytes of the value field.
    if (entry.type == kShort && entry.count == 1) {
      JpegWriter::WriteU16BE(out, entry.value);
      JpegWriter::WriteU16BE(out, 0);
    } else {
      JpegWriter::WriteU32BE(out, entry.value);
    }
  }
  JpegWriter::WriteU32BE(out, 0);  // no further directory
  for (const uint32_t value : {16u, 16u, 16u, 0u, 0u, 0u, 65535u, 65535u, 65535u, 1u, 1u, 1u}) {
    JpegWriter::WriteU16BE(out, value);
  }
  out << description << software << dateTime;
  return out.str();
}

// Copies one rendered window into its place in the file, row by row.
void WriteWindow(FileStream& file, const ClientMemoryWindow& window, int32_t stripHeight, int32_t stripLength,
                 int32_t left, int32_t width) {
  const int32_t copyWidth = std::min(window.Header.Width, width);
  const int32_t copyRows = std::min(window.Header.Height, stripHeight);
  std::vector<char> row(static_cast<size_t>(copyWidth) * 6);
  for (int32_t y = 0; y < copyRows; ++y) {
    char* at = row.data();
    for (int32_t x = 0; x < copyWidth; ++x) {
      for (int plane = 0; plane < 3; ++plane) {
        // 14-bit samples become 16-bit by x 4; only the low 16 bits of the product are kept.
        const uint16_t value = static_cast<uint16_t>(window.Sample16(plane, x, y) * 4u);
        *at++ = static_cast<char>(value >> 8);
        *at++ = static_cast<char>(value & 0xFF);
      }
    }
    file.seekp(kPixelOffset + (int64_t{y} * stripLength + left) * 6);
    file.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace

int64_t ServerWindowCount(int32_t stripLength) {
  // In 64 bits: a length near the top of int32_t would overflow the rounding up.
  return stripLength <= 0 ? 0 : (int64_t{stripLength} + kServerWindowColumns - 1) / kServerWindowColumns;
}

int64_t WriteFullRollTiff(const std::optional<ComContext>& context, int32_t stripHeight, int32_t stripLength,
                          const std::string& path, const std::string& notes, const std::string& film,
                          const std::string& iso) {
  if (!context || *context == ComContext{}) return 0;
  Log("[SAVE] Writing full roll TIFF: " + std::to_string(stripLength) + "x" + std::to_string(stripHeight) + " -> " +
      path);

  ScanRecord record;
  record.type = "fullroll";
  record.date = FormatUtc(CutListWriter::NowMs(), "yyyy:MM:dd HH:mm:ss");
  record.tailFirst = s_tailFirst.load();
  record.emulsionDown = s_emulsionDown.load();
  record.notes = notes;
  record.film = film;
  record.iso = ParseIsoNumber(iso);
  const std::string description = JpegWriter::ToExifAscii(record.ToJson());
  const std::string software = JpegWriter::ToExifAscii(kSoftware);
  const std::string dateTime = JpegWriter::ToExifAscii(FormatLocal(CutListWriter::NowMs(), "yyyy:MM:dd HH:mm:ss"));

  // Sizes in 64 bits; the layout's offsets and counts are 32-bit and its heights 16-bit.
  const int64_t dataBytes = int64_t{stripLength} * stripHeight * 6;
  const int64_t fileBytes = kPixelOffset + dataBytes + kDirectoryBytes + 24 + static_cast<int64_t>(description.size()) +
                            static_cast<int64_t>(software.size()) + static_cast<int64_t>(dateTime.size());
  if (stripLength < 0 || stripHeight < 0 || stripHeight > kMaxRows || fileBytes >= kClassicLimit) {
    throw std::runtime_error("Strip " + std::to_string(stripLength) + "x" + std::to_string(stripHeight) +
                             " does not fit a classic TIFF: " + path);
  }
  // Columns without rows hold no picture; fetching them would only cost one empty window per 3000 columns.
  if (stripHeight == 0 && stripLength > 0) {
    throw std::runtime_error("Strip " + std::to_string(stripLength) + "x0 has no rows: " + path);
  }

  // Under the partial name until every window has been asked for: a roll cut short never stands under the full
  // roll's name, where a reprocess would take it for a whole one.
  const std::string partial = path + kPartialFileSuffix;
  FileStream file(partial, FileOpenMode::CreateWriteOnly, kWriteBuffer);
  file.write("MM", 2);
  JpegWriter::WriteU16BE(file, 42);
  JpegWriter::WriteU32BE(file, static_cast<uint32_t>(kPixelOffset + dataBytes));

  // Rows are written straight into their final place; the file is created anew, so whatever no window covers
  // reads as zero.
  const int64_t windows = ServerWindowCount(stripLength);
  int64_t stored = 0;
  for (int64_t i = 0; i < windows; ++i) {
    if (s_exiting.load() != 0) {
      file.Close();
      throw std::runtime_error("cut short by the program's exit after " + std::to_string(i) + " of " +
                               std::to_string(windows) + " windows; the part fetched stays in " + partial);
    }
    const auto left = static_cast<int32_t>(i * kServerWindowColumns);
    const int32_t width = std::min(stripLength - left, kServerWindowColumns);
    const std::string tile = std::to_string(i) + "/" + std::to_string(windows);
    Log("[SAVE] Full roll tile " + tile + ": left=" + std::to_string(left) + " width=" + std::to_string(width));
    const ClientMemoryWindow window =
        SaveWindowToClientMemory(context, left, width, stripHeight, kServerSaveControl, kClientMemory16Bit);
    switch (window.Step) {
      case ClientMemoryStep::Framing:
        Log("[SAVE] PutPictureFramingUserInfo failed: " + HexCode(static_cast<uint32_t>(window.Result)) +
            ", skipping tile");
        continue;
      case ClientMemoryStep::Size:  // cannot happen for 3000 columns of at most 65,535 rows
      case ClientMemoryStep::Lending:
        Log("[SAVE] ClientMemoryBufferAdd failed: " + HexCode(static_cast<uint32_t>(window.Result)));
        continue;
      case ClientMemoryStep::Rendering:
        Log("[SAVE] SaveToClientMemory failed: " + HexCode(static_cast<uint32_t>(window.Result)));
        continue;
      case ClientMemoryStep::Saved:
        break;
    }
    if (!window.Holds(3, 2)) {
      Log("[SAVE] Full roll tile " + tile + ": buffer header hdr=" + std::to_string(window.Header.HeaderSize) +
          " w=" + std::to_string(window.Header.Width) + " h=" + std::to_string(window.Header.Height) +
          " does not fit the " + GroupedDecimal(static_cast<uint64_t>(window.BlockSize())) +
          "-byte buffer, skipping tile");
      continue;
    }
    WriteWindow(file, window, stripHeight, stripLength, left, width);
    ++stored;
  }

  file.seekp(kPixelOffset + dataBytes);
  const std::string directory = DirectoryBytes(stripLength, stripHeight, dataBytes, description, software, dateTime);
  file.write(directory.data(), static_cast<std::streamsize>(directory.size()));
  file.Close();
  MoveFileReplacing(partial, path);
  Log("[SAVE] Wrote " + path + " (" + GroupedDecimal(static_cast<uint64_t>(fileBytes)) + " bytes)");
  return stored;
}

}  // namespace SavePipeline
