#include "imaging/tiff_gather.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/console.h"
#include "base/file_stream.h"
#include "base/path_text.h"
#include "imaging/full_roll_tiff.h"

namespace TiffGather {

namespace {

constexpr int64_t kStripeLines = 256;
constexpr int64_t kGroupColumns = 256;
constexpr int64_t kStripePixelBytes = 8;
constexpr size_t kFileBuffer = 131072;
constexpr size_t kBlockBytes = kStripeLines * kGroupColumns * kStripePixelBytes;  // 512 KiB

struct Pass {
  int number;             // 1: RGBI, 2: RGB
  int samples;            // 4 or 3
  int64_t pixelBytes;     // 8 or 6
  int32_t progressBase;   // 0 or the stripe count
};

// Column-major RGBI block to row-major output pixels; the RGB pass keeps the first 6 bytes of each pixel. The
// pixel size is a constant so each copy is a plain move, not a call.
template <int64_t kPixelBytes>
void Transpose(const char* block, char* rows, int64_t columns, int64_t lines) {
  for (int64_t c = 0; c < columns; ++c) {
    const char* source = block + c * lines * kStripePixelBytes;
    char* target = rows + c * kPixelBytes;
    for (int64_t r = 0; r < lines; ++r) {
      std::memcpy(target + r * columns * kPixelBytes, source + r * kStripePixelBytes, kPixelBytes);
    }
  }
}

void RunPass(FileStream& output, const std::vector<std::string>& stripes, int64_t width, int64_t lines,
             const Pass& pass, const std::function<void(int32_t, int32_t)>& progress) {
  // One read block and one transposed block, reused for every stripe: memory stays flat whatever the roll length.
  std::vector<char> block(kBlockBytes);
  std::vector<char> rows(kBlockBytes);
  const int32_t stripeCount = static_cast<int32_t>(stripes.size());
  const int64_t rowBytes = width * pass.pixelBytes;
  for (int32_t k = 0; k < stripeCount; ++k) {
    // Stripes beyond the image's lines (a list longer than lineCount asks for) have nothing to place.
    const int64_t stripeLines = std::min<int64_t>(kStripeLines, lines - kStripeLines * k);
    if (stripeLines > 0) {
      FileStream stripe(stripes[static_cast<size_t>(k)], FileOpenMode::OpenRead, kFileBuffer);
      for (int64_t first = 0; first < width; first += kGroupColumns) {
        const int64_t columns = std::min<int64_t>(kGroupColumns, width - first);
        const std::streamsize blockBytes = static_cast<std::streamsize>(columns * stripeLines * kStripePixelBytes);
        stripe.read(block.data(), blockBytes);
        if (stripe.gcount() < blockBytes) break;  // a short stripe: the rest of its area stays zero
        if (pass.pixelBytes == 8) {
          Transpose<8>(block.data(), rows.data(), columns, stripeLines);
        } else {
          Transpose<6>(block.data(), rows.data(), columns, stripeLines);
        }
        const int64_t segment = columns * pass.pixelBytes;
        for (int64_t r = 0; r < stripeLines; ++r) {
          const int64_t line = kStripeLines * k + r;
          output.seekp(static_cast<std::streamoff>(kFullRollDataOffset + line * rowBytes + first * pass.pixelBytes));
          output.write(rows.data() + r * segment, static_cast<std::streamsize>(segment));
        }
      }
      stripe.Close();
    }
    Console::WriteLine("[GATHER] Stripe " + std::to_string(k + 1) + "/" + std::to_string(stripeCount) +
                       " done (pass " + std::to_string(pass.number) + ")");
    if (progress) progress(pass.progressBase + k + 1, 2 * stripeCount);
  }
}

void WriteOutput(const std::string& path, const std::vector<std::string>& stripes, int64_t width, int64_t lines,
                 const Pass& pass, const std::optional<ImageMetadata>& metadata,
                 const std::function<void(int32_t, int32_t)>& progress) {
  const uint64_t directoryOffset = kFullRollDataOffset + static_cast<uint64_t>(width * lines * pass.pixelBytes);
  FileStream output(path, FileOpenMode::CreateReadWrite, kFileBuffer);
  // A zero header until the directory exists, and the full length up front so the many seeks never grow the file.
  const char zeros[kFullRollDataOffset] = {};
  output.write(zeros, sizeof zeros);
  output.seekp(static_cast<std::streamoff>(directoryOffset - 1));
  output.put('\0');
  RunPass(output, stripes, width, lines, pass, progress);
  output.seekp(static_cast<std::streamoff>(directoryOffset));
  FullRollLayout layout;
  layout.width = static_cast<uint32_t>(width);
  layout.rows = static_cast<uint32_t>(lines);
  layout.samplesPerPixel = pass.samples;
  layout.metadata = metadata ? &*metadata : nullptr;
  FinishFullRollTiff(output, directoryOffset, layout);
  output.Close();
}

}  // namespace

void GatherDual(const std::vector<std::string>& stripePaths, int32_t lineCount, int32_t lineWidth, int32_t channels,
                const std::string& rgbiPath, const std::string& rgbPath, const std::optional<ImageMetadata>& metadata,
                const std::function<void(int32_t, int32_t)>& progress, const std::function<void()>& afterRgbi) {
  if (channels != 4) throw std::invalid_argument("GatherDual requires 4ch input, got " + std::to_string(channels));
  if (lineCount < 1 || lineWidth < 1) {
    throw std::invalid_argument("GatherDual: no image in " + std::to_string(lineWidth) + "x" +
                                std::to_string(lineCount) + " lines");
  }
  const int64_t width = lineWidth;
  const int64_t lines = lineCount;
  Console::WriteLine("[GATHER] Dual output: RGBI " + std::to_string(width) + "x" + std::to_string(lines) + " (" +
                     std::to_string(width * lines * 8 / 1048576) + "MB) + RGB (" +
                     std::to_string(width * lines * 6 / 1048576) + "MB)");
  const int32_t stripeCount = static_cast<int32_t>(stripePaths.size());
  WriteOutput(rgbiPath, stripePaths, width, lines, Pass{1, 4, 8, 0}, metadata, progress);
  if (afterRgbi) afterRgbi();
  WriteOutput(rgbPath, stripePaths, width, lines, Pass{2, 3, 6, stripeCount}, metadata, progress);
  // Only now: a failure in either pass must leave every stripe for the next recovery, which would otherwise
  // rebuild a complete file from fewer lines.
  for (const std::string& stripe : stripePaths) {
    std::error_code error;
    std::filesystem::remove(PathFromUtf8(stripe), error);
    if (error) Console::WriteLine("[GATHER] Cannot delete " + stripe + ": " + error.message());
  }
}

}  // namespace TiffGather
