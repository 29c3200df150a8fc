#include "output/frame_output.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>
#include <span>
#include <vector>

#include "base/decimal_text.h"
#include "base/file.h"
#include "base/path_text.h"
#include "imaging/film_color.h"
#include "imaging/film_conversion.h"
#include "imaging/frame_trim.h"
#include "imaging/white_balance.h"
#include "output/frame_report.h"
#include "output/jpeg_writer.h"
#include "output/orient_detect.h"
#include "output/roll_paths.h"
#include "output/save_pipeline.h"
#include "output/save_stages.h"
#include "output/sha256.h"
#include "output/tiff_saver.h"

namespace SavePipeline {

namespace {

using RollPaths::FrameFile;

constexpr int32_t kJpegQuality = 97;
// Columns read and transposed together from the strip's column-major layout into the planes.
constexpr int32_t kColumnBlock = 64;

// The hashed samples are taken as little-endian 16-bit values, which is how they lie in memory here.
static_assert(std::endian::native == std::endian::little, "frame hashes read samples in host order");

std::atomic<StageObserver> g_stageObserver{nullptr};

// Reports the time since the previous mark to the benchmark's observer; costs nothing without one.
class StageClock {
 public:
  StageClock() : observer_(g_stageObserver.load(std::memory_order_acquire)) {
    if (observer_ != nullptr) last_ = std::chrono::steady_clock::now();
  }
  void Mark(SaveStage stage) {
    if (observer_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    observer_(stage, std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count());
    last_ = now;
  }

 private:
  StageObserver observer_;
  std::chrono::steady_clock::time_point last_;
};

// The program's exit gives its threads a bounded time, and on a busy machine the frames in flight on every worker
// can take longer than that together: so, once the exit is requested, a frame stops between the stages that come
// before its positive. The files it wrote so far stay (each is whole: written under a partial name first), and it
// is not counted as saved. A frame whose positive TIFF is written also gets its JPEG. The operator's cancel lets
// the frames already started finish.
constexpr FrameOutcome kStoppedFrame{OrientDetect::OrientResult::Orient0, false, true};
constexpr FrameOutcome kSkippedFrame{OrientDetect::OrientResult::Orient0, false, false, true};

bool StopsForExit(const std::string& number, const char* next) {
  if (s_exiting.load() == 0) return false;
  Log("[SAVE] Frame " + number + " stopped by the program's exit before its " + next);
  return true;
}

void LogWritten(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), error);
  Log("[REPROCESS] Wrote " + path + " (" + GroupedDecimal(error ? 0 : size) + " bytes)");
}

// The strip source hands columns across the film, interleaved; the frame's planes (buffers.image) hold rows along
// it. The columns are read into buffers.spare.
PlanarFrame& ReadFrame(const FrameDetect::IStripSource& source, int32_t left, int32_t width, int32_t height,
                       FrameBuffers& buffers) {
  PlanarFrame& frame = buffers.image;
  frame.Reshape(width, height);
  buffers.spare.Reshape(width, height);
  const int64_t planeSize = frame.PlaneSize();
  uint16_t* r = frame.data();
  uint16_t* g = r + planeSize;
  uint16_t* b = g + planeSize;
  // The strip's columns are read a block at a time into the start of the spare frame and spread into the planes
  // while the block is still in the processor's cache: the frame crosses main memory once, not three times.
  uint16_t* const raw = buffers.spare.data();
  for (int32_t x0 = 0; x0 < width; x0 += kColumnBlock) {
    // Reading a frame's columns is the longest stage (seconds under Wine on a busy machine): once the program is
    // ending, the rest is not read, and the frame stops right after (s_exiting is never cleared).
    if (s_exiting.load() != 0) break;
    const int32_t columns = std::min(width - x0, kColumnBlock);
    source.ReadTile(left + x0, columns, std::span<uint16_t>(raw, static_cast<size_t>(columns) * height * 3));
    for (int32_t y = 0; y < height; ++y) {
      const int64_t row = int64_t{y} * width + x0;
      for (int32_t x = 0; x < columns; ++x) {
        const uint16_t* pixel = raw + (int64_t{x} * height + y) * 3;
        r[row + x] = pixel[0];
        g[row + x] = pixel[1];
        b[row + x] = pixel[2];
      }
    }
  }
  return frame;
}

// The odd-dimension crop, then the width trim on what is left: the window that gets written.
FrameWindow ShapeWindow(const PlanarFrame& frame, int32_t columnScale) {
  const OddCrop crop = CropOddDims(frame.data(), frame.width, frame.height);
  FrameWindow window{frame.data(), crop.Origin, crop.Width, crop.Height, frame.width, frame.PlaneSize()};
  if (window.width < 1 || window.height < 1) return window;
  const FrameWidthTrim trim = TrimFrameWidth(window, columnScale);
  window.origin += trim.Offset;
  window.width = trim.Width;
  return window;
}

void ShiftTo14Bit(const uint16_t* from, uint16_t* to, int64_t count) {
  for (int64_t i = 0; i < count; ++i) to[i] = static_cast<uint16_t>(from[i] >> 2);
}

std::string HashText(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 4; ++i) {
    text += kHex[digest[static_cast<size_t>(i)] >> 4];
    text += kHex[digest[static_cast<size_t>(i)] & 15];
  }
  return text;
}

}  // namespace

void SetStageObserverForBench(StageObserver observer) { g_stageObserver.store(observer, std::memory_order_release); }

std::string PrepareOutputDirs(const std::string& outputDirectory, const std::string& rollTimestamp) {
  const std::string rollDir = outputDirectory + rollTimestamp + RollPaths::kSeparator;
  Log("[SAVE] Roll timestamp: " + rollTimestamp + ", output dir: " + rollDir);
  for (FrameFile kind : RollPaths::kFrameFiles) {
    std::error_code ignored;
    std::filesystem::create_directories(PathFromUtf8(rollDir + RollPaths::SubfolderName(kind)), ignored);
  }
  return rollDir;
}

FrameOutcome SaveFrame(const RunRecord& run, const FrameDetect::IStripSource& source, const std::string& number,
                       int32_t left, int32_t width, int32_t height, ScanRecord record, bool flipV, bool flipH,
                       FrameBuffers& buffers) {
  const std::string& rollDir = run.rollDir;
  if (width < 1 || width > kMaxFrameWidth * run.columnScale) {
    Log("[REPROCESS] Skipping frame " + number + ": invalid width " + std::to_string(width));
    return kSkippedFrame;
  }
  StageClock clock;
  PlanarFrame& frame = ReadFrame(source, left, width, height, buffers);
  clock.Mark(SaveStage::Read);
  if (StopsForExit(number, "negative")) return kStoppedFrame;
  const ImageMetadata negativeMeta = record.ToImageMetadata();
  const FrameWindow negative = ShapeWindow(frame, run.columnScale);
  clock.Mark(SaveStage::Shape);
  if (negative.width < 1 || negative.height < 1) {
    Log("[REPROCESS] Skipping frame " + number + ": nothing left after the odd-dimension crop (" +
        std::to_string(negative.width) + "x" + std::to_string(negative.height) + ")");
    return kSkippedFrame;
  }

  // The positive starts as the scan in the 14-bit range. When the negative's window is shorter than the frame,
  // writing it moves rows of the buffer, so the positive is copied out first (into the spare frame, which then
  // changes places with the scan's); otherwise the frame becomes the positive in place after the negative is
  // written. Either way the positive ends in buffers.image.
  const int64_t frameSamples = frame.PlaneSize() * 3;
  const bool copied = negative.height < height;
  if (copied) {
    buffers.spare.Reshape(width, height);
    ShiftTo14Bit(frame.data(), buffers.spare.data(), frameSamples);
  }
  const FrameWindow negativeOut = CompactWindowPlanes(negative);
  const std::string negativePath = RollPaths::FramePath(rollDir, FrameFile::Negative, number);
  TiffSaver::SaveTiff(negativePath, negativeOut.Plane(0), negativeOut.width, negativeOut.height, false, 3, flipV,
                      flipH, static_cast<int32_t>(negativeOut.stride), negativeMeta);
  LogWritten(negativePath);
  clock.Mark(SaveStage::Negative);
  if (StopsForExit(number, "positive")) return kStoppedFrame;
  if (copied) {
    std::swap(buffers.image, buffers.spare);
  } else {
    ShiftTo14Bit(frame.data(), frame.data(), frameSamples);
  }
  PlanarFrame& positive = buffers.image;

  ColorCorrection::ApplyFilmColor(positive.data(), width, height, run.filmColor);
  ColorCorrection::GrayWorldWhiteBalance(positive.data(), width, height);
  ColorCorrection::StretchTo16Bit(positive.data(), width, height);
  clock.Mark(SaveStage::Colour);
  if (StopsForExit(number, "positive")) return kStoppedFrame;

  OrientationOutcome orientation;
  if (run.autoPortraitRotation) {
    orientation = DetectOrientation(positive.data(), width, height, flipV, flipH, buffers);
  } else {
    orientation.Width = width;
    orientation.Height = height;
    orientation.FlipVertical = flipV;
    orientation.FlipHorizontal = flipH;
  }
  // The turned copy replaces the positive, which is not needed any more.
  if (orientation.Turned) std::swap(buffers.image, buffers.spare);
  const PlanarFrame& image = buffers.image;
  const bool flipV2 = orientation.FlipVertical;
  const bool flipH2 = orientation.FlipHorizontal;
  clock.Mark(SaveStage::Orientation);
  if (StopsForExit(number, "positive")) return kStoppedFrame;

  // Crop and trim again: a quarter turn exchanges width and height, and the edges are judged on corrected pixels.
  const FrameWindow window = ShapeWindow(image, run.columnScale);
  clock.Mark(SaveStage::Shape);
  // The hash covers the first 6 x width x (window height) bytes of the image as it lies in memory, planes in
  // order: the identity the frame's records carry, before any rows move for writing.
  const size_t hashedBytes = static_cast<size_t>(int64_t{image.width} * window.height * 6);
  record.hash = HashText(Sha256(image.data(), hashedBytes));
  record.orient = ScanRecord::OrientName(static_cast<int>(orientation.Orientation));
  const ImageMetadata positiveMeta = record.ToImageMetadata();
  clock.Mark(SaveStage::Hash);

  const FrameWindow out = CompactWindowPlanes(window);
  const int32_t stride = static_cast<int32_t>(out.stride);
  const std::string tiffPath = RollPaths::FramePath(rollDir, FrameFile::PositiveTiff, number);
  TiffSaver::SaveTiff(tiffPath, out.Plane(0), out.width, out.height, false, 3, flipV2, flipH2, stride, positiveMeta);
  LogWritten(tiffPath);
  clock.Mark(SaveStage::PositiveTiff);

  const std::string jpegPath = RollPaths::FramePath(rollDir, FrameFile::PositiveJpeg, number);
  // Encoded and given its EXIF under a partial name, moved over the final name when whole (as SaveTiff does).
  const std::string jpegPartial = jpegPath + kPartialFileSuffix;
  try {
    JpegWriter::WriteJpeg16(jpegPartial, out.Plane(0), out.width, out.height, flipV2, kJpegQuality, flipH2, stride,
                            &buffers.jpeg);
    JpegWriter::InjectExif(jpegPartial, positiveMeta);
    MoveFileReplacing(jpegPartial, jpegPath);
    LogWritten(jpegPath);
  } catch (const std::exception& e) {
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(jpegPartial), ignored);
    Log(std::string("[REPROCESS] JPEG write failed: ") + e.what());
  }
  clock.Mark(SaveStage::Jpeg);

  // A frame saved on a worker keeps its thumbnail until its turn: the swap chain has one producer.
  FrameReport* held = HeldFrameReport();
  MakeThumbnail(out, flipV2, flipH2, held != nullptr ? held->Thumbnail() : s_thumbnails.GetBackBuffer());
  if (held == nullptr) s_thumbnails.Publish();
  clock.Mark(SaveStage::Thumbnail);
  return FrameOutcome{orientation.Orientation, true};
}

OddCrop CropOddDims(const uint16_t* planes, int32_t width, int32_t height) {
  const int64_t planeSize = int64_t{width} * height;
  const ColorCorrection::OddTrim trim =
      ColorCorrection::TrimOddDimensions(planes, planes + planeSize, planes + 2 * planeSize, width, height);
  if (trim.Width != width || trim.Height != height) {
    Log("[SAVE] Crop odd dims: " + std::to_string(width) + "x" + std::to_string(height) + " \u2192 " +
        std::to_string(trim.Width) + "x" + std::to_string(trim.Height));
  }
  return OddCrop{trim.StartOffset, trim.Width, trim.Height};
}

FrameWidthTrim TrimFrameWidth(const FrameWindow& window, int32_t columnScale) {
  const int32_t s = columnScale;
  int32_t target = 0;
  if (window.width >= 3001 * s && window.width <= 3063 * s) target = 3000 * s;
  if (window.width >= 1501 * s && window.width <= 1520 * s) target = 1500 * s;
  if (target == 0) return FrameWidthTrim{0, window.width};
  const ColorCorrection::WidthTrim trim =
      ColorCorrection::TrimWidth(window.Plane(0), window.Plane(1), window.Plane(2), window.width, window.height,
                                 static_cast<int32_t>(window.stride), target);
  Log("[SAVE] Trimmed width " + std::to_string(window.width) + " \u2192 " + std::to_string(trim.Width) + "px");
  return FrameWidthTrim{trim.LeftOffset, trim.Width};
}

void MakeThumbnail(const FrameWindow& window, bool flipV, bool flipH, uint8_t* destination) {
  constexpr int32_t kSide = ThumbSwapChain::kSide;
  const int32_t w = window.width;
  const int32_t h = window.height;
  int32_t tw = kSide;
  int32_t th = kSide;
  if (w < h) {
    tw = std::max(1, static_cast<int32_t>(int64_t{w} * kSide / h));
  } else if (w > 0) {
    th = std::max(1, static_cast<int32_t>(int64_t{h} * kSide / w));
  }
  const int32_t offX = (kSide - tw) / 2;
  const int32_t offY = (kSide - th) / 2;
  std::memset(destination, 0xFF, ThumbSwapChain::kBytes);
  if (w < 1 || h < 1) return;
  const uint16_t* r = window.Plane(0);
  const uint16_t* g = window.Plane(1);
  const uint16_t* b = window.Plane(2);
  for (int32_t ty = 0; ty < th; ++ty) {
    int32_t sy = static_cast<int32_t>(int64_t{ty} * h / th);
    if (flipV) sy = h - 1 - sy;
    const int64_t row = sy * window.stride;
    uint8_t* out = destination + (static_cast<size_t>(ty + offY) * kSide + offX) * 4;
    for (int32_t tx = 0; tx < tw; ++tx, out += 4) {
      int32_t sx = static_cast<int32_t>(int64_t{tx} * w / tw);
      if (flipH) sx = w - 1 - sx;
      out[0] = static_cast<uint8_t>(b[row + sx] >> 8);
      out[1] = static_cast<uint8_t>(g[row + sx] >> 8);
      out[2] = static_cast<uint8_t>(r[row + sx] >> 8);
      out[3] = 255;
    }
  }
}

}  // namespace SavePipeline
