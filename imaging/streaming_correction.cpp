#include "imaging/streaming_correction.h"

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/console.h"
#include "app/cut_list_writer.h"
#include "app/path_text.h"
#include "app/utc_time.h"
#include "imaging/c_file.h"
#include "imaging/decimal_text.h"
#include "imaging/file_stream.h"
#include "imaging/film_conversion_internal.h"
#include "imaging/image_metadata.h"
#include "imaging/streaming_tiff_writer.h"

namespace ColorCorrection {
namespace {

// Input reads and output writes go through buffers of this size.
constexpr size_t kIoBuffer = 131072;

struct FilmSettings {
  const uint16_t* densityLut = nullptr;
  const ColorMatrix* matrix = nullptr;
  bool mean = false;
};

FilmSettings SettingsFor(FilmColor filmColor) {
  switch (filmColor) {
    case FilmColor::ColorNegative: return {BuildDensityLut(), &kNegativeMatrix, false};
    case FilmColor::ColorReversal: return {nullptr, &kReversalMatrix, false};
    case FilmColor::BW: return {BuildDensityLut(), nullptr, true};
    case FilmColor::BWC41: return {BuildDensityLut(), &kNegativeMatrix, true};
  }
  // Unknown film types get only the density table, unlike the per-frame conversion.
  return {BuildDensityLut(), nullptr, false};
}

// The full roll's pixel rows, read front to back through a 128 KiB buffer. Other openers may keep the file open
// for reading and writing meanwhile.
class RowReader {
 public:
  RowReader(const std::string& path, int64_t dataOffset, size_t rowBytes, bool bigEndian)
      : path_(path), file_(OpenCFile(PathFromUtf8(path), "rb", FileShare::ReadWrite)), bigEndian_(bigEndian),
        row_(rowBytes) {
    if (!file_) throw std::runtime_error("Cannot open file: " + path);
    std::setvbuf(file_.get(), nullptr, _IOFBF, kIoBuffer);
    if (std::fseek(file_.get(), static_cast<long>(dataOffset), SEEK_SET) != 0) {
      throw std::runtime_error("Cannot read file: " + path);
    }
  }

  // The next complete row with its samples little-endian, or nullptr at the end of the data (a short last row is
  // not used).
  const uint8_t* Next() {
    size_t got = 0;
    while (got < row_.size()) {
      const size_t read = std::fread(row_.data() + got, 1, row_.size() - got, file_.get());
      if (read == 0) break;
      got += read;
    }
    if (got < row_.size()) {
      if (std::ferror(file_.get())) throw std::runtime_error("Cannot read file: " + path_);
      return nullptr;
    }
    if (bigEndian_) {
      for (size_t i = 0; i + 1 < row_.size(); i += 2) std::swap(row_[i], row_[i + 1]);
    }
    return row_.data();
  }

  void Close() { file_.reset(); }

 private:
  std::string path_;
  CFile file_;
  bool bigEndian_;
  std::vector<uint8_t> row_;
};

bool ProbeBigEndian(const std::string& path) {
  CFile file(OpenCFile(PathFromUtf8(path), "rb", FileShare::ReadWrite));
  if (!file) throw std::runtime_error("Cannot open file: " + path);
  unsigned char magic[2] = {0, 0};
  const size_t got = std::fread(magic, 1, 2, file.get());
  return got == 2 && magic[0] == 'M' && magic[1] == 'M';
}

ImageMetadata CorrectedMetadata() {
  const int64_t now = CutListWriter::NowMs();
  return ImageMetadata{"Pakon F135 corrected", "Pakon", "F135+", "NORVALE-DEVEREZ " + FormatUtc(now, "yyyyMMddHHmmss"),
                       FormatUtc(now, "yyyy:MM:dd HH:mm:ss")};
}

int64_t SumOfLevels(const LevelHistogram& histogram) {
  int64_t sum = 0;
  for (int level = 0; level <= kMax14; ++level) sum += histogram[level] * level;
  return sum;
}

}  // namespace

void ConvertRow(const uint8_t* inputRow, uint16_t* planarRow, int32_t width, int32_t channels,
                const uint16_t* densityLut, const ColorMatrix* matrix, bool mean) {
  if (width <= 0) return;
  uint16_t* r = planarRow;
  uint16_t* g = planarRow + width;
  uint16_t* b = planarRow + 2 * static_cast<int64_t>(width);
  const size_t pixelBytes = static_cast<size_t>(channels) * 2;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* pixel = inputRow + x * pixelBytes;
    r[x] = static_cast<uint16_t>(pixel[0] | pixel[1] << 8);
    g[x] = static_cast<uint16_t>(pixel[2] | pixel[3] << 8);
    b[x] = static_cast<uint16_t>(pixel[4] | pixel[5] << 8);
  }
  ConvertPlanes(r, g, b, width, densityLut, matrix, mean);
}

HistogramStretch StretchFromHistogram(const LevelHistogram& histogram, int64_t count, double gain) {
  // The histogram the conversion pass will see after the gain.
  LevelHistogram balanced{};
  for (int level = 0; level <= kMax14; ++level) balanced[ClampTo14(level * gain)] += histogram[level];
  const StretchLevels levels = FindStretchLevels(balanced, count);
  return HistogramStretch{65535.0 / (levels.High - levels.Low), levels.Low, levels.High};
}

bool CorrectFromFileStreaming(const std::string& inputPath, const std::string& outputPath, int32_t width,
                              int32_t height, int32_t channels, FilmColor filmColor) {
  Console::WriteLine("[COLOR] CorrectFromFileStreaming: " + std::to_string(width) + "x" + std::to_string(height) +
                     " " + std::to_string(channels) + "ch");
  if (channels < 3) throw std::invalid_argument("CorrectFromFileStreaming: rows need R, G and B samples");
  const bool bigEndian = ProbeBigEndian(inputPath);
  const int64_t dataOffset = bigEndian ? 8 : 16;
  if (bigEndian) Console::WriteLine("[COLOR] Detected big-endian TIFF (COM format), dataOffset=8");
  const FilmSettings film = SettingsFor(filmColor);

  const int32_t mx = width / 20, my = height / 20;
  Console::WriteLine("[COLOR] Stats from inner 90%: x=[" + std::to_string(mx) + "," + std::to_string(width - mx) +
                     ") y=[" + std::to_string(my) + "," + std::to_string(height - my) + ")");
  const int32_t innerWidth = width - 2 * mx;
  const size_t pixelBytes = static_cast<size_t>(channels) * 2;
  const size_t rowBytes = width > 0 ? static_cast<size_t>(width) * pixelBytes : 0;
  std::vector<uint16_t> planar(width > 0 ? static_cast<size_t>(width) * 3 : 0);

  // Statistics pass: only the inner columns of the inner rows are converted; the conversion is per pixel.
  std::array<LevelCounter, 3> counters;
  int64_t count = 0;
  if (width > 0 && height > 0) {
    RowReader reader(inputPath, dataOffset, rowBytes, bigEndian);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = reader.Next();
      if (row == nullptr) break;
      if (y < my || y >= height - my) continue;
      ConvertRow(row + mx * pixelBytes, planar.data(), innerWidth, channels, film.densityLut, film.matrix, film.mean);
      for (int c = 0; c < 3; ++c) counters[c].Add(planar.data() + static_cast<size_t>(c) * innerWidth, innerWidth);
      count += innerWidth;
    }
  }
  if (count == 0) {
    Console::WriteLine("[COLOR] No pixel data found");
    return false;
  }

  // Every sum is an integer below 2^53, so the sums taken from the histograms equal sums over the samples.
  std::array<double, 3> means{}, gains{};
  for (int c = 0; c < 3; ++c) means[c] = static_cast<double>(SumOfLevels(counters[c].Histogram())) / count;
  const double target = (means[0] + means[1] + means[2]) / 3;
  for (int c = 0; c < 3; ++c) gains[c] = target / means[c];
  Console::WriteLine("[COLOR] Gray-world: R=" + FormatFixed(means[0], 1) + " G=" + FormatFixed(means[1], 1) +
                     " B=" + FormatFixed(means[2], 1) + " target=" + FormatFixed(target, 1));
  Console::WriteLine("[COLOR] Gains: R=" + FormatFixed(gains[0], 4) + " G=" + FormatFixed(gains[1], 4) +
                     " B=" + FormatFixed(gains[2], 4));
  // Gain and stretch of each channel as one table over the converted sample.
  std::array<std::unique_ptr<SampleTable>, 3> tables;
  auto gainTable = std::make_unique<SampleTable>();
  auto stretchTable = std::make_unique<SampleTable>();
  for (int c = 0; c < 3; ++c) {
    const HistogramStretch stretch = StretchFromHistogram(counters[c].Histogram(), count, gains[c]);
    BuildGainTable(gains[c], *gainTable);
    BuildStretchTable(stretch.Low, stretch.Scale, *stretchTable);
    tables[c] = std::make_unique<SampleTable>();
    for (int s = 0; s < 65536; ++s) (*tables[c])[s] = (*stretchTable)[(*gainTable)[s]];
  }

  StreamingTiffWriter writer(std::make_unique<FileStream>(outputPath, FileOpenMode::CreateReadWrite, kIoBuffer),
                             width, 3, CorrectedMetadata(), false);
  RowReader reader(inputPath, dataOffset, rowBytes, bigEndian);
  std::vector<uint8_t> output(static_cast<size_t>(width) * 6);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = reader.Next();
    if (row == nullptr) break;
    ConvertRow(row, planar.data(), width, channels, film.densityLut, film.matrix, film.mean);
    uint8_t* out = output.data();
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c, out += 2) {
        const uint16_t v = (*tables[c])[planar[static_cast<size_t>(c) * width + x]];
        out[0] = static_cast<uint8_t>(v);
        out[1] = static_cast<uint8_t>(v >> 8);
      }
    }
    writer.WriteRow(output);
  }
  reader.Close();
  writer.Finish();
  Console::WriteLine("[COLOR] CorrectFromFileStreaming complete: " + outputPath);
  writer.Dispose();
  return true;
}

}  // namespace ColorCorrection
