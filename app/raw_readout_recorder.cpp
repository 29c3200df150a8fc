/*
 * Handles each raw CCD readout in developer mode under the recorder lock. The first readout after
 * the scan folder exists opens the raw dump and the RGBI TIFF and saves the user-mode driver's
 * calibration files; every readout is then appended to both. The readouts also drive the live
 * thumbnail. While waiting for film, the elapsed time is checked against the countdown, the dial
 * is repainted every fifth readout and a time-out is posted once. After that, each readout scrolls
 * a column into the thumbnail until it is full, then every twentieth readout does. The s_ state is
 * shared with the other recorder code through scan_recorder_internal.h. The thumbnail reaches the
 * UI thread through s_scanThumbs and a posted message.
 */
#include "app/raw_readout_recorder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/countdown_dial.h"
#include "app/pakon_scan_radiometric.h"
#include "app/pakon_scan_state.h"
#include "app/scan_recorder_internal.h"
#include "app/tick_count.h"
#include "app/window_messages.h"
#include "base/byte_order.h"
#include "base/console.h"
#include "base/file.h"
#include "base/log_append.h"
#include "scanner/ccd_pipeline.h"
#include "scanner/raw_sensor_files.h"

namespace PakonScan {
namespace {

constexpr int32_t kThumbSide = ThumbSwapChain::kSide;
// Four bytes per thumbnail pixel; DrawThumbColumn sets the fourth to 0xFF.
constexpr size_t kThumbRowBytes = static_cast<size_t>(kThumbSide) * 4;
constexpr int32_t kDialEvery = 5;         // readouts between two dials
constexpr int32_t kColumnEvery = 20;      // readouts between two thumbnail columns once the thumbnail is full
constexpr int32_t kDiagnosticColumns = 3;  // the first columns also go to "cfa-diag.txt"

// Raw-readout rows that are not the readout itself: a padded one and a doubled one (lock held).
std::vector<uint8_t> g_paddedRow;
// Kept across readouts so their storage is reused. WriteRawRow can point its span at g_paddedRow,
// so it must not change while that span is in use.
std::vector<uint8_t> g_doubledRow;

// Reads a little-endian 16-bit sample at a byte offset. Callers check that offset+1 lies inside
// the readout.
uint16_t SampleAt(const std::vector<uint8_t>& readout, size_t offset) { return LoadU16LE(readout.data() + offset); }

// Copies the whole thumbnail into the swap chain's back buffer, publishes it and posts
// WM_THUMB_READY so the UI thread picks up the new frame.
void PublishThumbnail() {
  std::memcpy(s_scanThumbs.GetBackBuffer(), s_thumbBuffer.data(), s_thumbBuffer.size());
  s_scanThumbs.Publish();
  Host().Post(WM_THUMB_READY, 0, 0);
}

// Writes three little-endian 16-bit values per window pixel, taking only the first pixels*3 values
// of the dark frame. For example, 2000 pixels give 6000 values and a 12000-byte dark.bin. A
// shorter frame throws before anything is written.
void SaveDarkFrame(const SensorCalibration& calibration, int32_t pixels) {
  const std::vector<uint16_t>& dark = *calibration.DarkFrame;
  const size_t values = static_cast<size_t>(pixels) * 3;
  if (dark.size() < values) {
    throw std::runtime_error("dark frame of " + std::to_string(dark.size() / 3) + " pixels for a window of " +
                             std::to_string(pixels));
  }
  std::vector<uint8_t> bytes(values * 2);
  for (size_t i = 0; i < values; ++i) StoreU16LE(&bytes[2 * i], dark[i]);
  WriteFileBytes(JoinPath(*s_scanFolder, "dark.bin"), bytes.data(), bytes.size());
  Console::WriteLine("[PakonScan] Saved dark.bin (" + std::to_string(bytes.size()) + " bytes)");
}

// calibration.bin holds FlatCount frames of kCalibrationFrameBytes each, taken from the front of
// FlatFrames. A buffer shorter than that throws before any write and leaves the calibration as it
// was.
void SaveFlatField(SensorCalibration& calibration, int32_t pixels, int32_t windowStart, int32_t windowEnd) {
  const int32_t frames = calibration.FlatCount;
  const size_t bytes = static_cast<size_t>(frames) * kCalibrationFrameBytes;
  if (calibration.FlatFrames.size() < bytes) {
    throw std::runtime_error("flat field of " + std::to_string(calibration.FlatFrames.size()) + " bytes for " +
                             std::to_string(frames) + " frames");
  }
  WriteFileBytes(JoinPath(*s_scanFolder, "calibration.bin"), calibration.FlatFrames.data(), bytes);
  const std::string json = CalibrationJson(pixels, frames, windowStart, windowEnd);
  WriteFileBytes(JoinPath(*s_scanFolder, "calibration.json"), json.data(), json.size());
  Console::WriteLine("[PakonScan] Saved calibration.bin (" + std::to_string(frames) + " lines, " +
                     std::to_string(bytes / 1024) + "KB)");
  // One calibration is saved once: a second scan on the same calibration finds nothing to save.
  calibration.FlatFrames = std::vector<uint8_t>();
  calibration.FlatCount = 0;
}

// The user-mode driver's calibration beside the raw dump, each file on its own.
void SaveCalibration(IScannerDriver& sender) {
  // Only this driver's calibration is saved; for any other driver no calibration files are
  // written.
  if (sender.Name() != "UserModeDriver") return;
  SensorCalibration* calibration = Host().CalibrationOf(sender);
  if (calibration == nullptr) return;
  // Three separate try blocks, so a failed dark save does not stop the radiometric or flat-field
  // save; each error is only logged.
  try {
    if (calibration->DarkFrame) SaveDarkFrame(*calibration, s_rawPixels);
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] Dark save error: ") + error.what());
  }
  try {
    // Runs after dark.bin because SaveRadiometricCalibration releases the dark frame. Checking for
    // empty tables here keeps its "nothing to save" throw from being reached.
    if (calibration->DarkFrame && calibration->RadiometricTables && !calibration->RadiometricTables->empty()) {
      SaveRadiometricCalibration(*s_scanFolder, *calibration);
    }
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] Radiometric cal save error: ") + error.what());
  }
  try {
    if (!calibration->FlatFrames.empty() && calibration->FlatCount > 0) {
      SaveFlatField(*calibration, s_rawPixels, s_rawWindowStart, s_rawWindowEnd);
    }
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] Calibration save error: ") + error.what());
  }
}

// Once per scan, at the first readout after the scan's folder exists; again at the next readout while the raw dump
// could not be opened.
void OpenRawRecording(IScannerDriver& sender) {
  // The window geometry is captured here and used for every TIFF row and calibration file of this
  // scan.
  s_rawPixels = CcdPipeline::WindowPixels();
  s_rawWindowStart = CcdPipeline::WindowStart();
  s_rawWindowEnd = CcdPipeline::WindowEnd();
  // An open failure only logs. s_rawStream stays null, so the next readout comes back here and
  // again saves whatever calibration is still held.
  try {
    s_rawStream = std::make_unique<FileStream>(JoinPath(*s_scanFolder, "raw-sensor.bin"),
                                               FileOpenMode::CreateWriteOnly, kScanFileBuffer);
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] Raw dump open error: ") + error.what());
  }
  SaveCalibration(sender);
  // The TIFF needs the timestamp for its name. A writer that is already open skips this part when
  // the raw dump is being retried.
  if (!s_scanTimestamp || s_rawRgbiWriter) return;
  try {
    s_rawDoubled = CcdPipeline::DoubledOutput();
    // In doubled mode each readout pixel becomes two. For example, 1500 window pixels give a TIFF
    // 3000 pixels wide with four samples per pixel.
    const int32_t width = s_rawDoubled ? 2 * s_rawPixels : s_rawPixels;
    const std::string path = JoinPath(*s_scanFolder, "fullroll-rgbi-" + *s_scanTimestamp + ".tif");
    s_rawRgbiWriter = std::make_unique<StreamingTiffWriter>(
        std::make_unique<FileStream>(path, FileOpenMode::CreateReadWrite, kScanFileBuffer), width, 4,
        FullRollMetadata("Pakon F135 scan RGBI"), false);
    Console::WriteLine("[PakonScan] Streaming RGBI TIFF opened (" + std::to_string(width) + "px): " + path);
  } catch (const std::exception& error) {
    RecordingFailed("Raw RGBI TIFF open", error);
  }
}

// One readout as a row of P pixels of four samples, or in doubled mode as two identical rows of 2P pixels. A
// readout of another length is cut or padded with zeros, so that the rows stay in step with the readouts.
void WriteRawRow(const std::vector<uint8_t>& readout) {
  // Eight bytes per pixel: four 16-bit samples. With 1500 pixels a row is 12000 bytes; an
  // 11000-byte readout is copied into g_paddedRow with 1000 zero bytes after it, and a 13000-byte
  // one is cut to 12000.
  const size_t rowBytes = static_cast<size_t>(s_rawPixels) * 8;
  std::span<const uint8_t> row(readout.data(), std::min(readout.size(), rowBytes));
  if (row.size() < rowBytes) {
    g_paddedRow.assign(rowBytes, 0);
    std::memcpy(g_paddedRow.data(), row.data(), row.size());
    row = g_paddedRow;
  }
  if (!s_rawDoubled) {
    s_rawRgbiWriter->WriteRow(row);
    return;
  }
  // The doubled row is written twice, so each readout adds two TIFF rows and the height is doubled
  // along with the width.
  g_doubledRow.resize(2 * rowBytes);
  CcdPipeline::DoubleRawPixels(row, g_doubledRow);
  s_rawRgbiWriter->WriteRow(g_doubledRow);
  s_rawRgbiWriter->WriteRow(g_doubledRow);
}

// Pixel q is read at byte 6q as three 16-bit words, labelled B, G, R in that order. The caller
// checks that byte 6q+5 exists.
void AppendPixelLine(std::string& text, const std::string& tag, const std::vector<uint8_t>& readout, int64_t q) {
  const size_t at = static_cast<size_t>(6 * q);
  text += tag + " px" + std::to_string(q) + ": B=" + std::to_string(SampleAt(readout, at)) +
          " G=" + std::to_string(SampleAt(readout, at + 2)) + " R=" + std::to_string(SampleAt(readout, at + 4)) +
          "\r\n";
}

// The first columns after start-up describe how the sensor's words came in (developer diagnostics).
std::string CfaDiagnostics(const std::vector<uint8_t>& readout, int32_t column) {
  // Reads three words per pixel for the colour part and the IR words from word 3*pixels on. Each
  // line is added only when its bytes lie inside the readout. For 1500 pixels, IR word i is at
  // byte 9000+2i.
  const int64_t pixels = CcdPipeline::WindowPixels();
  const int64_t length = static_cast<int64_t>(readout.size());
  const std::string tag = "readout#" + std::to_string(column);
  std::string text = tag + " config: offset=" + std::to_string(CcdPipeline::WindowStart()) +
                     " end=" + std::to_string(CcdPipeline::WindowEnd()) + " pixels=" + std::to_string(pixels) +
                     " readoutBytes=" + std::to_string(pixels * 8) + " actual=" + std::to_string(length) + "\r\n";
  const int64_t centre = pixels / 2;
  // 6*centre+5 is the last byte of the centre pixel's R word. For 1500 pixels the centre is 750,
  // so bytes 4500 to 4505 must exist.
  if (length > 6 * centre + 5) {
    const size_t at = static_cast<size_t>(6 * centre);
    text += tag + " center px" + std::to_string(centre) + ": B(pos0)=" + std::to_string(SampleAt(readout, at)) +
            " G(pos1)=" + std::to_string(SampleAt(readout, at + 2)) +
            " R(pos2)=" + std::to_string(SampleAt(readout, at + 4)) + "\r\n";
  }
  for (int64_t q = 0; q <= 9 && length > 6 * q + 5; ++q) AppendPixelLine(text, tag, readout, q);
  for (int64_t q = std::max<int64_t>(0, pixels - 10); q < pixels && length > 6 * q + 5; ++q) {
    AppendPixelLine(text, tag, readout, q);
  }
  for (int64_t i = 0; i <= 4; ++i) {
    const int64_t word = 3 * pixels + i;
    if (length <= 2 * word + 1) break;
    text += tag + " IR[" + std::to_string(i) + "]=" + std::to_string(SampleAt(readout, size_t(2 * word))) + "\r\n";
  }
  for (int64_t i = std::max<int64_t>(0, pixels - 5); i < pixels; ++i) {
    const int64_t word = 3 * pixels + i;
    if (length <= 2 * word + 1) break;
    text += tag + " IR[" + std::to_string(i) + "] (end)=" + std::to_string(SampleAt(readout, size_t(2 * word))) +
            "\r\n";
  }
  return text;
}

void DrawThumbColumn(const std::vector<uint8_t>& readout, ScanPixelFormat format) {
  // Only the first kDiagnosticColumns columns produce diagnostics. Any failure there is swallowed
  // so the thumbnail is still drawn.
  if (s_thumbColumns < kDiagnosticColumns) {
    try {
      const std::string text = CfaDiagnostics(readout, s_thumbColumns);
      // The trailing CR LF is dropped for the console line only; the log file keeps it.
      Console::WriteLine(std::string_view(text).substr(0, text.size() - 2));
      AppendToLogDirectoryFile("cfa-diag.txt", text);
    } catch (const std::exception&) {
    }
  }
  const size_t length = readout.size();
  const int64_t pixels = CcdPipeline::WindowPixels();
  const bool interleaved = format == ScanPixelFormat::InterleavedRGBI_16;
  for (int32_t r = 0; r < kThumbSide; ++r) {
    uint8_t* row = s_thumbBuffer.data() + static_cast<size_t>(r) * kThumbRowBytes;
    // Shifts each row one pixel left; the new column goes into the rightmost pixel.
    std::memmove(row, row + 4, kThumbRowBytes - 4);
    // Spreads the thumbnail rows evenly over the window for interleaved readouts, otherwise over
    // kDefaultLineWidth. For a 1500-pixel window, row r samples pixel r*1500/kThumbSide.
    const int64_t q = (interleaved ? r * pixels : r * int64_t{kDefaultLineWidth}) / kThumbSide;
    const size_t at = static_cast<size_t>(6 * q);
    uint8_t high[3] = {0, 0, 0};
    if (length > at + 5) {
      // Keeps only the high byte of each little-endian word as an 8-bit level. A readout too short
      // for the pixel leaves it black.
      for (int c = 0; c < 3; ++c) high[c] = readout[at + 2 * c + 1];
    }
    uint8_t* pixel = row + kThumbRowBytes - 4;
    // Byte 0 gets word 0 (the word the diagnostics call B) for interleaved readouts and word 2 for
    // other formats; byte 2 gets the other one.
    pixel[0] = interleaved ? high[0] : high[2];
    pixel[1] = high[1];
    pixel[2] = interleaved ? high[2] : high[0];
    pixel[3] = 0xFF;
  }
  PublishThumbnail();
  ++s_thumbColumns;
}

void DrawCountdownDial(int32_t elapsedMs) {
  // Republished only when PaintCountdownDial reports that it drew something.
  if (PaintCountdownDial(elapsedMs, s_thumbBuffer.data())) PublishThumbnail();
}

}  // namespace

// Readouts that arrive after s_scanClosed is set are dropped. Once recording has failed, opening
// is not tried again. Each readout goes to the dump and the TIFF before the thumbnail work.
void HandleRawReadout(IScannerDriver& sender, const ScanLineEventArgs& readout) {
  if (!Host().CcdExperiments()) return;
  std::lock_guard<std::mutex> hold(s_recorderLock);
  if (s_scanClosed) return;
  const std::vector<uint8_t>& data = readout.Data;
  if (!s_recordingFailed && !s_rawStream && s_scanFolder) OpenRawRecording(sender);
  if (s_rawStream) {
    try {
      s_rawStream->write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    } catch (const std::exception&) {
      // The raw dump is a developer's extra; its gaps show in its length.
    }
  }
  if (s_rawRgbiWriter) {
    try {
      WriteRawRow(data);
    } catch (const std::exception& error) {
      RecordingFailed("Raw RGBI TIFF write", error);
    }
  }
  ++s_readoutCount;
  // The dial runs only while waiting and no film has been seen. Film detection or the time-out
  // ends the wait and switches to drawing columns.
  if (s_waitingForFilm && !s_filmDetected) {
    // Unsigned: the tick wraps every 49.7 days and the difference is still the time waited.
    const uint32_t elapsed = TickCount32() - s_waitStartMs;
    // Compared in whole seconds: with a 45-second countdown, 44999 ms waited is 44 s and keeps the
    // dial going.
    if (elapsed / 1000 >= static_cast<uint32_t>(kCountdownSeconds)) {
      s_waitingForFilm = false;  // cleared first: the time-out is posted once
      Host().Post(WM_COUNTDOWN_TIMEOUT, 0, 0);
    } else if (s_readoutCount % kDialEvery == 0) {
      DrawCountdownDial(static_cast<int32_t>(elapsed));
    }
  } else if (s_thumbColumns < kThumbSide || s_readoutCount % kColumnEvery == 0) {
    DrawThumbColumn(data, sender.PixelFormat());
  }
}

}  // namespace PakonScan
