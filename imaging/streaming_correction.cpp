#include "imaging/streaming_correction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/decimal_text.h"
#include "base/file.h"
#include "base/file_stream.h"
#include "base/row_workers.h"
#include "base/utc_time.h"
#include "imaging/batch_writer.h"
#include "imaging/film_conversion_internal.h"
#include "imaging/image_metadata.h"
#include "imaging/streaming_tiff_writer.h"
#include "imaging/tiff_header.h"

namespace ColorCorrection {
namespace {

// The output file's buffer.
constexpr size_t kIoBuffer = 131072;
// Rows are read, converted and written in batches of about this many bytes: enough work that handing a batch to
// the threads costs little, and the same memory (two batches in, three out) whatever the roll's length.
constexpr size_t kBatchBytes = 4 << 20;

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

// The full roll's pixel rows, read front to back. The file stays shared for reading meanwhile.
class RowReader {
 public:
  RowReader(File file, int64_t dataOffset, size_t rowBytes, bool bigEndian)
      : file_(std::move(file)), position_(static_cast<uint64_t>(dataOffset)), rowBytes_(rowBytes),
        bigEndian_(bigEndian) {}

  // Fills up to `rows` rows with their samples little-endian; returns the number of complete rows. Fewer than asked
  // means the data ended (a short last row is not used). One read per batch, straight into the batch.
  int Read(uint8_t* batch, int rows) {
    const size_t wanted = static_cast<size_t>(rows) * rowBytes_;
    const size_t got = file_.ReadSomeAt(position_, batch, wanted);
    position_ += got;
    const int complete = static_cast<int>(got / rowBytes_);
    if (bigEndian_) {
      const size_t bytes = static_cast<size_t>(complete) * rowBytes_;
      for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(batch[i], batch[i + 1]);
    }
    return complete;
  }

 private:
  File file_;
  uint64_t position_;
  size_t rowBytes_;
  bool bigEndian_;
};

struct RollRows {
  int64_t dataOffset;
  bool bigEndian;
};

[[noreturn]] void RefuseRoll(const std::string& why, const std::string& path) {
  throw std::runtime_error("Unsupported full roll for colour correction (" + why + "): " + path);
}

// Where the rows start and in which byte order, from the roll's directory; a directory that describes rows other
// than `width` chunky pixels of `channels` uncompressed 16-bit samples in one block is refused. A roll without a
// directory that can be read (its writer never finished, the directory went with the cut-off end of a truncated
// roll, or a header's 32-bit directory offset could not reach past 4 GiB) has its rows where the writers put them:
// at 16 in the program's own little-endian rolls, at 8 in the big-endian rolls of the vendor's server. A truncated
// tail is simply not read.
bool DirectoryUnreadable(FrameDetect::TiffFault fault) {
  switch (fault) {
    case FrameDetect::TiffFault::NotTiff:
    case FrameDetect::TiffFault::BadMagic:
    case FrameDetect::TiffFault::BadBigTiffHeader:
    case FrameDetect::TiffFault::Unfinished:
    case FrameDetect::TiffFault::DirectoryOutOfRange:
    case FrameDetect::TiffFault::FieldType:
    case FrameDetect::TiffFault::TooLarge: return true;
    default: return false;
  }
}

RollRows FindRows(const File& file, const std::string& path, int32_t width, int32_t channels) {
  unsigned char head[4] = {0, 0, 0, 0};
  const bool fullHead = file.ReadSomeAt(0, head, sizeof head) == sizeof head;
  const bool bigEndian = fullHead && head[0] == 'M' && head[1] == 'M';
  const bool classic = fullHead && head[bigEndian ? 3 : 2] == 42 && head[bigEndian ? 2 : 3] == 0;
  // A classic header cannot point past 4 GiB: the server's larger rolls carry only the low 32 bits of theirs.
  if (classic && file.Size() > UINT32_MAX) return RollRows{bigEndian ? 8 : 16, bigEndian};
  try {
    const FrameDetect::TiffLayout layout = FrameDetect::ReadTiffLayout(file, path);
    if (layout.Compression != 1) RefuseRoll("compression " + std::to_string(layout.Compression), path);
    if (layout.PlanarConfiguration != 1) RefuseRoll("separate planes", path);
    for (uint64_t bits : layout.BitsPerSample) {
      if (bits != 16) RefuseRoll(std::to_string(bits) + " bits per sample", path);
    }
    if (layout.SamplesPerPixel != static_cast<uint64_t>(channels)) {
      RefuseRoll(std::to_string(layout.SamplesPerPixel) + " samples per pixel, expected " + std::to_string(channels),
                 path);
    }
    if (layout.ImageWidth != static_cast<uint64_t>(std::max(width, 0))) {
      RefuseRoll("width " + std::to_string(layout.ImageWidth) + ", expected " + std::to_string(width), path);
    }
    return RollRows{static_cast<int64_t>(layout.ContiguousDataOffset(path)), layout.BigEndian};
  } catch (const FrameDetect::TiffFormatError& error) {
    if (!DirectoryUnreadable(error.Fault())) throw;
  }
  return RollRows{bigEndian ? 8 : 16, bigEndian};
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

// The two passes over the roll. Rows go in batches: while the helpers convert one batch, this thread reads the
// next (and, in the conversion pass, writes the previous), so the file work and the arithmetic overlap.
class RollPasses {
 public:
  RollPasses(const std::string& inputPath, RollRows rows, int32_t width, int32_t height, int32_t channels,
             const FilmSettings& film)
      : inputPath_(inputPath), rows_(rows), width_(std::max(width, 0)), height_(std::max(height, 0)),
        channels_(channels), film_(film), pixelBytes_(static_cast<size_t>(channels) * 2),
        rowBytes_(static_cast<size_t>(width_) * pixelBytes_),
        batchRows_(static_cast<int>(std::max<size_t>(1, kBatchBytes / std::max<size_t>(rowBytes_, 1)))),
        workers_(RowWorkers::DefaultHelpers()) {
    for (auto& batch : input_) batch.resize(static_cast<size_t>(batchRows_) * rowBytes_);
    planar_.assign(workers_.Shares(), std::vector<uint16_t>(static_cast<size_t>(width_) * 3));
    for (auto& table : tables_) table = std::make_unique<SampleTable>();
  }

  // Statistics pass: the histograms of the converted inner region (columns and rows without their 5% margins);
  // returns the number of pixels counted. Only those pixels are converted: the conversion is per pixel.
  int64_t CountInnerLevels(std::array<LevelHistogram, 3>& histograms) {
    const int32_t mx = width_ / 20, my = height_ / 20, innerWidth = width_ - 2 * mx;
    // One set of counters per share; the histograms add up afterwards.
    std::vector<std::array<LevelCounter, 3>> counters(workers_.Shares());
    int64_t count = 0;
    ForEachBatch(nullptr, [&](const uint8_t* batch, int32_t top, int rows, uint8_t*) {
      const int32_t first = std::max(top, my), last = std::min(top + rows, height_ - my);
      if (first >= last) return false;
      const uint8_t* region = batch + static_cast<size_t>(first - top) * rowBytes_ + mx * pixelBytes_;
      workers_.Start(last - first, [this, &counters, region, innerWidth](int begin, int end, int worker) {
        uint16_t* row = planar_[worker].data();
        for (int i = begin; i < end; ++i) {
          ConvertRow(region + static_cast<size_t>(i) * rowBytes_, row, innerWidth, channels_, film_.densityLut,
                     film_.matrix, film_.mean);
          for (int c = 0; c < 3; ++c) counters[worker][c].Add(row + static_cast<size_t>(c) * innerWidth, innerWidth);
        }
      });
      count += static_cast<int64_t>(last - first) * innerWidth;
      return true;
    });
    for (auto& shareCounters : counters) {
      for (int c = 0; c < 3; ++c) {
        const LevelHistogram& part = shareCounters[c].Histogram();
        for (int level = 0; level <= kMax14; ++level) histograms[c][level] += part[level];
      }
    }
    return count;
  }

  // The output table of channel c: the converted sample's value after gain and stretch.
  SampleTable& Table(int c) { return *tables_[c]; }

  // Conversion pass: every complete row, converted and mapped through the tables, to the writer in order. The
  // batches are written on a thread of their own, while this thread reads the next.
  void ConvertAll(StreamingTiffWriter& writer) {
    const size_t outputBytes = static_cast<size_t>(width_) * 6;
    for (auto& batch : output_) batch.resize(static_cast<size_t>(batchRows_) * outputBytes);
    BatchWriter batches(writer, outputBytes);
    ForEachBatch(&batches, [&](const uint8_t* batch, int32_t, int rows, uint8_t* converted) {
      workers_.Start(rows, [this, batch, converted, outputBytes](int begin, int end, int worker) {
        uint16_t* row = planar_[worker].data();
        for (int i = begin; i < end; ++i) {
          ConvertRow(batch + static_cast<size_t>(i) * rowBytes_, row, width_, channels_, film_.densityLut,
                     film_.matrix, film_.mean);
          uint8_t* out = converted + static_cast<size_t>(i) * outputBytes;
          for (int32_t x = 0; x < width_; ++x) {
            for (int c = 0; c < 3; ++c, out += 2) {
              StoreU16LE(out, (*tables_[c])[row[static_cast<size_t>(c) * width_ + x]]);
            }
          }
        }
      });
      return true;
    });
    batches.Drain();
  }

 private:
  // Reads the roll batch by batch and calls start(batch, top row, rows, output rows), which may start a job on the
  // helpers (and says so). While it runs, the next batch is read; with a writer the previous batch's output rows
  // are handed to it first. A short batch ends the data. Two input batches and three output batches rotate: a
  // batch's output is overwritten only three batches later, when the writer is past it.
  template <typename StartBatch>
  void ForEachBatch(BatchWriter* writer, StartBatch start) {
    if (width_ == 0 || height_ == 0) return;
    RowReader reader(File::Open(inputPath_, FileOpenMode::OpenRead), rows_.dataOffset, rowBytes_, rows_.bigEndian);
    auto read = [&](int slot, int32_t top) {
      const int want = static_cast<int>(std::min<int64_t>(batchRows_, height_ - top));
      return want > 0 ? reader.Read(input_[slot].data(), want) : 0;
    };
    // When reading throws while a job runs, the job must end before its buffers go.
    struct WaitOnUnwind {
      RowWorkers* workers = nullptr;
      ~WaitOnUnwind() {
        if (workers == nullptr) return;
        try {
          workers->Wait();
        } catch (...) {
          // the file error that is unwinding is the one the caller hears of
        }
      }
    };
    int32_t top = 0;
    int rows = read(0, top), previousRows = 0;
    for (int index = 0; rows > 0; ++index) {
      if (writer != nullptr && index > 0) writer->Submit(output_[(index - 1) % 3].data(), previousRows);
      WaitOnUnwind running;
      uint8_t* output = writer != nullptr ? output_[index % 3].data() : nullptr;
      if (start(input_[index % 2].data(), top, rows, output)) running.workers = &workers_;
      const bool complete = rows == std::min<int64_t>(batchRows_, height_ - top);
      top += rows;
      const int next = complete ? read((index + 1) % 2, top) : 0;
      if (running.workers != nullptr) {
        running.workers = nullptr;
        workers_.Wait();
      }
      if (next == 0 && writer != nullptr) writer->Submit(output_[index % 3].data(), rows);
      previousRows = rows;
      rows = next;
    }
  }

  std::string inputPath_;
  RollRows rows_;
  int32_t width_, height_, channels_;
  FilmSettings film_;
  size_t pixelBytes_, rowBytes_;
  int batchRows_;
  std::array<std::vector<uint8_t>, 2> input_;
  std::array<std::vector<uint8_t>, 3> output_;
  std::vector<std::vector<uint16_t>> planar_;
  std::array<std::unique_ptr<SampleTable>, 3> tables_;
  RowWorkers workers_;
};

}  // namespace

void ConvertRow(const uint8_t* inputRow, uint16_t* planarRow, int32_t width, int32_t channels,
                const uint16_t* densityLut, const ColorMatrix* matrix, bool mean) {
  if (width <= 0) return;
  uint16_t* const g = planarRow + width;
  ConvertInterleaved(inputRow, channels, width, planarRow, g, g + width, densityLut, matrix, mean);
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
  const RollRows rows = FindRows(File::Open(inputPath, FileOpenMode::OpenRead), inputPath, width, channels);
  if (rows.bigEndian) {
    Console::WriteLine("[COLOR] Detected big-endian TIFF (COM format), dataOffset=" + std::to_string(rows.dataOffset));
  }
  RollPasses passes(inputPath, rows, width, height, channels, SettingsFor(filmColor));
  Console::WriteLine("[COLOR] Stats from inner 90%: x=[" + std::to_string(width / 20) + "," +
                     std::to_string(width - width / 20) + ") y=[" + std::to_string(height / 20) + "," +
                     std::to_string(height - height / 20) + ")");

  std::array<LevelHistogram, 3> histograms{};
  const int64_t count = passes.CountInnerLevels(histograms);
  if (count == 0) {
    Console::WriteLine("[COLOR] No pixel data found");
    return false;
  }
  // Every sum is an integer below 2^53, so the sums taken from the histograms equal sums over the samples.
  std::array<double, 3> means{}, gains{};
  for (int c = 0; c < 3; ++c) means[c] = static_cast<double>(SumOfLevels(histograms[c])) / count;
  const double target = (means[0] + means[1] + means[2]) / 3;
  for (int c = 0; c < 3; ++c) gains[c] = target / means[c];
  Console::WriteLine("[COLOR] Gray-world: R=" + FormatFixed(means[0], 1) + " G=" + FormatFixed(means[1], 1) +
                     " B=" + FormatFixed(means[2], 1) + " target=" + FormatFixed(target, 1));
  Console::WriteLine("[COLOR] Gains: R=" + FormatFixed(gains[0], 4) + " G=" + FormatFixed(gains[1], 4) +
                     " B=" + FormatFixed(gains[2], 4));
  // Gain and stretch of each channel as one table over the converted sample.
  auto gainTable = std::make_unique<SampleTable>();
  auto stretchTable = std::make_unique<SampleTable>();
  for (int c = 0; c < 3; ++c) {
    const HistogramStretch stretch = StretchFromHistogram(histograms[c], count, gains[c]);
    BuildGainTable(gains[c], *gainTable);
    BuildStretchTable(stretch.Low, stretch.Scale, *stretchTable);
    SampleTable& table = passes.Table(c);
    for (int s = 0; s < 65536; ++s) table[s] = (*stretchTable)[(*gainTable)[s]];
  }

  StreamingTiffWriter writer(std::make_unique<FileStream>(outputPath, FileOpenMode::CreateReadWrite, kIoBuffer),
                             width, 3, CorrectedMetadata(), false);
  passes.ConvertAll(writer);
  writer.Finish();
  Console::WriteLine("[COLOR] CorrectFromFileStreaming complete: " + outputPath);
  writer.Dispose();
  return true;
}

}  // namespace ColorCorrection
