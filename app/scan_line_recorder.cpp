#include "app/scan_line_recorder.h"

#include <algorithm>
#include <filesystem>

#include "app/latest_link.h"
#include "app/scan_preferences.h"
#include "app/scan_recorder_internal.h"
#include "app/scan_sidecar.h"
#include "app/tick_count.h"
#include "base/byte_order.h"
#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/path_text.h"
#include "base/utc_time.h"
#include "scanner/ccd_pipeline.h"

namespace PakonScan {
namespace {

constexpr uint16_t kAirLevel = 40000;  // every sampled colour at least this: no film in the light path
constexpr uint16_t kDarkLevel = 100;   // every sampled colour at most this: the LEDs are off
constexpr int32_t kAirLinesEndStrip = 3;
constexpr int32_t kDarkLinesEndStrip = 10;

// Points k x step (k >= 1) of a line whose pixels take max(6, length / width) bytes: the tests read a handful of
// pixels so that they cost nothing beside the write, and they still work on lines of another layout.
template <class Test>
bool EverySampledPixel(std::span<const uint8_t> line, int32_t lineWidth, size_t minPixels, size_t divisions,
                       Test test) {
  const size_t width = lineWidth > 0 ? static_cast<size_t>(lineWidth) : kDefaultLineWidth;
  const size_t bytesPerPixel = std::max<size_t>(6, line.size() / width);
  const size_t pixels = line.size() / bytesPerPixel;
  if (pixels < minPixels) return false;
  const size_t step = pixels / divisions;
  for (size_t i = step; i < pixels; i += step) {
    const uint8_t* pixel = line.data() + bytesPerPixel * i;
    for (int c = 0; c < 3; ++c) {
      if (!test(LoadU16LE(pixel + 2 * c))) return false;
    }
  }
  return true;
}

int32_t RgbRows() { return s_rgbWriter ? s_rgbWriter->RowsWritten() : 0; }

bool CapturesInfrared(const std::string& driverName) {
  // The two drivers that run their own pipeline deliver RGBI lines and must see the film before recording.
  return driverName == "UserModeDriver" || driverName == "ReplayDriver";
}

std::unique_ptr<StreamingTiffWriter> OpenFullRoll(const std::string& name, int32_t samples,
                                                  const ImageMetadata& metadata) {
  return std::make_unique<StreamingTiffWriter>(
      std::make_unique<FileStream>(JoinPath(*s_scanFolder, name), FileOpenMode::CreateReadWrite, kScanFileBuffer),
      s_lineWidth, samples, metadata, false);
}

void OpenWriters() {
  const ImageMetadata metadata = FullRollMetadata("Pakon F135 scan");
  // The corrected positive and the per-frame files are all cut from the RGB full roll.
  const bool rgb = ScanPreferences::GetSaveFullrollRgb() || ScanPreferences::GetSaveFullrollPositive() ||
                   ScanPreferences::GetSaveFrames();
  const bool rgbi = ScanPreferences::GetSaveFullrollRgbi() && CapturesInfrared(s_scanDriverName);
  const std::string width = std::to_string(s_lineWidth);
  if (rgb && rgbi) {
    auto writers = StreamingTiffWriter::CreateDualWriters(*s_scanFolder, *s_scanTimestamp, s_lineWidth, metadata);
    s_rgbiWriter = std::move(writers.first);
    s_rgbWriter = std::move(writers.second);
    Console::WriteLine("[PakonScan] Dual TIFF opened (" + width + "px, 4ch+3ch)");
  } else if (rgbi) {
    s_rgbiWriter = OpenFullRoll("fullroll-" + *s_scanTimestamp + "-rgbi.tif", 4, metadata);
    Console::WriteLine("[PakonScan] RGBI-only TIFF opened (" + width + "px, 4ch)");
  } else if (rgb) {
    s_rgbWriter = OpenFullRoll("fullroll-" + *s_scanTimestamp + ".tif", 3, metadata);
    Console::WriteLine("[PakonScan] RGB-only TIFF opened (" + width + "px, 3ch)");
  } else {
    Console::WriteLine("[PakonScan] No fullroll outputs selected, raw dump only");
  }
}

// The first line of a scan: folder, link, fields, countdown, start sidecar, writers.
void OpenScan(IScannerDriver& sender) {
  s_scanActive = true;
  Host().ScanOpened();
  s_scanTimestamp = FormatUtc(CutListWriter::NowMs(), "yyyy-MM-dd-HHmmss");
  const std::string outputDirectory = OutputDirectory();
  s_scanFolder = JoinPath(outputDirectory, *s_scanTimestamp);
  // A folder that cannot be made shows itself when its files are opened below.
  std::error_code ignored;
  std::filesystem::create_directories(PathFromUtf8(*s_scanFolder), ignored);
  UpdateLatestLink(outputDirectory, *s_scanFolder);

  s_scanDriverName = sender.Name();
  s_pixelFormat = sender.PixelFormat();
  const int32_t width = sender.LineWidth();
  s_lineWidth = width > 0 ? width : kDefaultLineWidth;
  s_ccdWidth = CcdPipeline::WindowPixels();
  s_filmDetected = !CapturesInfrared(s_scanDriverName);
  s_stripEnded = false;
  s_recordingFailed = false;
  s_darkRun = s_airRun = s_readoutCount = s_ringIndex = s_ringCount = s_thumbColumns = 0;
  s_wrongLengthLines = 0;
  s_airLookahead.clear();
  s_thumbBuffer.fill(0xFF);
  s_waitStartMs = TickCount32();
  s_waitingForFilm = true;

  WriteJsonSidecar(*s_scanFolder, *s_scanTimestamp, 0, true, CurrentScanDescription());
  try {
    OpenWriters();
  } catch (const std::exception& error) {
    RecordingFailed("Fullroll open", error);
  }
}

void RecordLine(const std::vector<uint8_t>& line) {
  if (!s_filmDetected) {
    // The ring's slots keep their buffers, so waiting for the film allocates nothing after the first 100 lines.
    s_lineRing[static_cast<size_t>(s_ringIndex % kLineRingSlots)].assign(line.begin(), line.end());
    ++s_ringIndex;
    if (s_ringCount < kLineRingSlots) ++s_ringCount;
    return;
  }
  if (s_stripEnded) return;
  if (IsDarkLine(line, s_lineWidth)) {
    // Never written, and no break in a run of air: the LEDs may blink off between air lines.
    if (++s_darkRun == kDarkLinesEndStrip) {
      FlushLookahead();
      s_stripEnded = true;
      Console::WriteLine("[PakonScan] LEDs off detected after " + std::to_string(RgbRows()) + " lines");
    }
    return;
  }
  if (IsAirLine(line, s_lineWidth)) {
    s_darkRun = 0;
    s_airLookahead.push_back(line);
    if (++s_airRun == kAirLinesEndStrip) {
      // The held list holds exactly this run, so nothing of it is film.
      const size_t film = s_airLookahead.size() - static_cast<size_t>(s_airRun);
      for (size_t i = 0; i < film; ++i) WriteScanLine(s_airLookahead[i]);
      s_stripEnded = true;
      Console::WriteLine("[PakonScan] Air detected, " + std::to_string(RgbRows()) + " lines written (" +
                         std::to_string(s_airRun) + " air discarded)");
      s_airLookahead.clear();
    }
    return;
  }
  s_darkRun = 0;
  // One or two bright lines inside the film are film after all.
  for (const std::vector<uint8_t>& held : s_airLookahead) WriteScanLine(held);
  s_airLookahead.clear();
  s_airRun = 0;
  WriteScanLine(line);
}

}  // namespace

bool IsAirLine(std::span<const uint8_t> line, int32_t lineWidth) {
  return EverySampledPixel(line, lineWidth, 10, 5, [](uint16_t sample) { return sample >= kAirLevel; });
}

bool IsDarkLine(std::span<const uint8_t> line, int32_t lineWidth) {
  return EverySampledPixel(line, lineWidth, 20, 20, [](uint16_t sample) { return sample <= kDarkLevel; });
}

void WriteScanLine(const std::vector<uint8_t>& line) {
  if (!s_rgbWriter && !s_rgbiWriter) return;
  const bool interleaved = s_pixelFormat == ScanPixelFormat::InterleavedRGBI_16;
  // A line of another length would shift every later row of the files: it is left out, and counted.
  const size_t expected = static_cast<size_t>(s_lineWidth) * (interleaved ? 8 : 6);
  if (line.size() != expected) {
    if (s_wrongLengthLines++ == 0) {
      Console::WriteLine("[PakonScan] Line of " + std::to_string(line.size()) + " bytes not written (" +
                         std::to_string(expected) + " expected)");
    }
    return;
  }
  if (s_rgbWriter && s_rgbiWriter) {
    StreamingTiffWriter::WriteRgbiRowToBoth(*s_rgbiWriter, *s_rgbWriter, line, s_lineWidth);
  } else if (s_rgbiWriter) {
    s_rgbiWriter->WriteRow(line);
  } else if (interleaved) {
    StreamingTiffWriter::WriteRgbiRowAsRgb(*s_rgbWriter, s_lineWidth, line);
  } else {
    s_rgbWriter->WriteRow(line);
  }
}

void FlushLookahead() {
  if (!s_airLookahead.empty()) {
    const size_t held = s_airLookahead.size();
    const size_t film = held > static_cast<size_t>(s_airRun) ? held - static_cast<size_t>(s_airRun) : 0;
    for (size_t i = 0; i < film; ++i) WriteScanLine(s_airLookahead[i]);
    if (s_airRun > 0) {
      Console::WriteLine("[PakonScan] End lookahead: flushed " + std::to_string(film) + " film, discarded " +
                         std::to_string(s_airRun) + " air");
    }
  }
  s_airLookahead.clear();
}

void HandleScanLine(IScannerDriver& sender, const ScanLineEventArgs& line) {
  std::lock_guard<std::mutex> hold(s_recorderLock);
  if (s_scanClosed) return;
  if (!s_scanActive) OpenScan(sender);
  if (s_recordingFailed) return;
  try {
    RecordLine(line.Data);
  } catch (const std::exception& error) {
    RecordingFailed("Fullroll write", error);
  }
}

}  // namespace PakonScan
