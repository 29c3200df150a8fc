/*
 * Defines the recorder's shared fields and the helpers that end a scan's outputs. Under
 * s_recorderLock, TakeScanOutputs moves the writers and raw stream out of the shared fields into a
 * ScanOutputs, so late data of the scan find nothing to write to. CompleteOutputs then finishes
 * and closes each part without the lock, and ClearScanFields resets the per-scan fields so the
 * next line opens a new scan. RecordingFailed runs the same take-and-complete path at once, and
 * only for the first failure of a scan. Host() hands out the installed host, or a silent one when
 * none is installed.
 */
#include <atomic>
#include <filesystem>

#include "app/scan_preferences.h"
#include "app/scan_recorder_internal.h"
#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/utc_time.h"
#include "scanner/raw_sensor_files.h"

namespace PakonScan {

std::mutex s_recorderLock;

bool s_scanActive = false;
bool s_scanClosed = false;
bool s_recordingFailed = false;
std::optional<std::string> s_scanTimestamp;
std::optional<std::string> s_scanFolder;
std::string s_scanDriverName;
ScanPixelFormat s_pixelFormat = ScanPixelFormat::InterleavedRGBI_16;
// Both widths start at kDefaultLineWidth, and ResetScanRecorderForTest restores that value.
int32_t s_lineWidth = kDefaultLineWidth;
int32_t s_ccdWidth = kDefaultLineWidth;
int64_t s_wrongLengthLines = 0;

std::unique_ptr<StreamingTiffWriter> s_rgbWriter;
std::unique_ptr<StreamingTiffWriter> s_rgbiWriter;
std::unique_ptr<StreamingTiffWriter> s_rawRgbiWriter;

bool s_filmDetected = false;
bool s_stripEnded = false;
int32_t s_darkRun = 0;
int32_t s_airRun = 0;
std::vector<std::vector<uint8_t>> s_airLookahead;
std::array<std::vector<uint8_t>, kLineRingSlots> s_lineRing;
int32_t s_ringIndex = 0;
int32_t s_ringCount = 0;

std::unique_ptr<FileStream> s_rawStream;
int32_t s_rawPixels = 0;
int32_t s_rawWindowStart = 0;
int32_t s_rawWindowEnd = 0;
bool s_rawDoubled = false;
int32_t s_readoutCount = 0;
bool s_waitingForFilm = false;
uint32_t s_waitStartMs = 0;
int32_t s_thumbColumns = 0;
std::array<uint8_t, ThumbSwapChain::kBytes> s_thumbBuffer{};

namespace {

// Atomic, so SetScanRecorderHost and Host need not take the recorder lock; null means Host returns
// the silent host.
std::atomic<IScanRecorderHost*> g_host{nullptr};

// -1 marks a writer that was never opened, so the log tells it apart from one that wrote zero
// rows.
int32_t RowsOf(const std::unique_ptr<StreamingTiffWriter>& writer) { return writer ? writer->RowsWritten() : -1; }

// Finishes a writer (the directory that makes it a TIFF), logging a failure under `label`.
bool FinishWriter(StreamingTiffWriter* writer, const char* label) {
  // A writer that was never opened counts as finished, so a scan without that output can still be
  // complete.
  if (writer == nullptr) return true;
  try {
    writer->Finish();
    return true;
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] ") + label + " complete error: " + error.what());
    return false;
  }
}

// Writes what the writer still holds and closes its file. A close that fails leaves a file the disk did not take
// whole, so it counts as not finished.
bool ReleaseWriter(std::unique_ptr<StreamingTiffWriter>& writer, const char* label) {
  // Like FinishWriter, an absent writer counts as closed.
  if (!writer) return true;
  bool closed = true;
  try {
    writer->Dispose();
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] ") + label + " close error: " + error.what());
    closed = false;
  }
  // The reset runs even after a failed Dispose, so the writer is destroyed either way and the
  // caller's pointer is left null.
  writer.reset();
  return closed;
}

void CompleteRawDump(ScanOutputs& outputs) {
  // Without a raw dump (no developer mode) there is nothing to close or describe.
  if (!outputs.raw) return;
  // Neither the dump nor its description may stop the completion: the full-roll files matter more.
  try {
    const std::string path = outputs.raw->Path();
    try {
      outputs.raw->Close();
    } catch (const std::exception&) {
    }
    outputs.raw.reset();
    // The file's own length: a failed append (ignored while recording) leaves the stream unable to tell it.
    std::error_code sizeError;
    const uintmax_t fileSize = std::filesystem::file_size(PathFromUtf8(path), sizeError);
    // A size that cannot be read is logged as 0 bytes, which also gives 0 lines.
    const int64_t size = sizeError ? 0 : static_cast<int64_t>(fileSize);
    // Each record holds rawPixels pixels of 8 bytes: with 2000 pixels a 1,600,000-byte file gives
    // 100 lines, and a trailing part record is dropped by the division. With rawPixels 0 the count
    // is 0 rather than a division by zero.
    const int64_t recordBytes = static_cast<int64_t>(outputs.rawPixels) * 8;
    const int64_t lines = recordBytes > 0 ? size / recordBytes : 0;
    Console::WriteLine("[PakonScan] Raw dump: " + std::to_string(size) + " bytes, " + std::to_string(lines) +
                       " lines");
    // Without a folder only the log line is written, with no raw-sensor.json.
    if (outputs.folder) {
      const std::string json =
          RawSensorJson(outputs.rawPixels, lines, outputs.rawWindowStart, outputs.rawWindowEnd);
      WriteFileBytes(JoinPath(*outputs.folder, "raw-sensor.json"), json.data(), json.size());
    }
  } catch (const std::exception&) {
  }
  // Runs again in case an exception came before the reset above, for instance from Path().
  outputs.raw.reset();
}

}  // namespace

IScanRecorderHost& Host() {
  // A function-local static, so the fallback exists before any host is installed and is built once
  // on first use.
  static SilentScanRecorderHost silent;
  IScanRecorderHost* host = g_host.load();
  return host != nullptr ? *host : silent;
}

void SetScanRecorderHost(IScanRecorderHost* host) { g_host.store(host); }

// The writers and stream are moved, leaving the shared pointers null; the raw window, folder and
// wrong-length count are copied, and their shared fields keep their values.
ScanOutputs TakeScanOutputs() {
  ScanOutputs outputs;
  outputs.rgb = std::move(s_rgbWriter);
  outputs.rgbi = std::move(s_rgbiWriter);
  outputs.rawRgbi = std::move(s_rawRgbiWriter);
  outputs.raw = std::move(s_rawStream);
  outputs.rawPixels = s_rawPixels;
  outputs.rawWindowStart = s_rawWindowStart;
  outputs.rawWindowEnd = s_rawWindowEnd;
  outputs.folder = s_scanFolder;
  outputs.wrongLengthLines = s_wrongLengthLines;
  return outputs;
}

// Leaves s_scanClosed, the driver's name and pixel format, the widths, the wrong-length count, the
// film and strip counters and the line ring as they are.
void ClearScanFields() {
  s_rgbWriter.reset();
  s_rgbiWriter.reset();
  s_rawRgbiWriter.reset();
  s_rawStream.reset();
  s_scanFolder.reset();
  s_scanTimestamp.reset();
  s_scanActive = false;
  s_recordingFailed = false;
  // A countdown left running would time the next scan out from this scan's start.
  s_waitingForFilm = false;
  s_airLookahead.clear();
}

void RecordingFailed(std::string_view what, const std::exception& error) {
  Console::WriteLine("[PakonScan] " + std::string(what) + " error: " + error.what());
  // The error is logged every time, but only the first failure of a scan takes and completes the
  // outputs; the flag is cleared again by ClearScanFields.
  if (s_recordingFailed) return;
  s_recordingFailed = true;
  s_airLookahead.clear();
  ScanOutputs outputs = TakeScanOutputs();
  // Runs while the lock is held, unlike a normal scan end; the result is dropped, because the
  // failure is reported when the driver ends the scan.
  CompleteOutputs(outputs);
}

bool CompleteOutputs(ScanOutputs& outputs) {
  Console::WriteLine("[PakonScan] CompleteStreamingWriters: RGBI=" + std::to_string(RowsOf(outputs.rgbi)) +
                     " lines, RGB=" + std::to_string(RowsOf(outputs.rgb)) + " lines");
  if (outputs.wrongLengthLines > 0) {
    Console::WriteLine("[PakonScan] " + std::to_string(outputs.wrongLengthLines) +
                       " lines of the wrong length were not written");
  }
  // Every Finish comes before any release. Each call stands to the left of "&& complete", so it
  // runs even after an earlier step failed. The raw-readout writer never changes the result.
  bool complete = FinishWriter(outputs.rgbi.get(), "RGBI");
  complete = FinishWriter(outputs.rgb.get(), "RGB") && complete;
  FinishWriter(outputs.rawRgbi.get(), "Raw RGBI");
  complete = ReleaseWriter(outputs.rgbi, "RGBI") && complete;
  complete = ReleaseWriter(outputs.rgb, "RGB") && complete;
  ReleaseWriter(outputs.rawRgbi, "Raw RGBI");
  // Comes last and cannot change the result: the dump's own errors are swallowed.
  CompleteRawDump(outputs);
  return complete;
}

std::string OutputDirectory() {
  std::string directory = ScanPreferences::GetOutputDirectory();
#ifndef _WIN32
  // The preference is kept in its Windows form, ending with a backslash; here that would be part of a name.
  if (!directory.empty() && directory.back() == '\\') directory.pop_back();
#endif
  return directory;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // Joined as filesystem paths, so the separator is this platform's.
  return PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(name));
}

ScanDescription CurrentScanDescription() {
  ScanDescription scan;
  // An empty driver name is recorded as "unknown".
  scan.driverType = s_scanDriverName.empty() ? "unknown" : s_scanDriverName;
  scan.pixelFormat = s_pixelFormat;
  scan.ccdWidth = s_ccdWidth;
  // The film type is asked of the host at each call, not stored with the scan.
  scan.filmColor = Host().FilmColor();
  scan.lineWidth = s_lineWidth;
  return scan;
}

ImageMetadata FullRollMetadata(const std::string& description) {
  ImageMetadata metadata;
  metadata.ImageDescription = description;
  metadata.Make = "Pakon";
  metadata.Model = "F135+";
  metadata.Software = "NORVALE-DEVEREZ " + std::to_string(BuildTimestamp());
  // UTC time in the "yyyy:MM:dd HH:mm:ss" form that TIFF DateTime uses.
  metadata.DateTime = FormatUtc(CutListWriter::NowMs(), "yyyy:MM:dd HH:mm:ss");
  return metadata;
}

// Beyond ClearScanFields, it also resets every field that ClearScanFields leaves, so a test starts
// from the start-up values.
void ResetScanRecorderForTest() {
  std::lock_guard<std::mutex> hold(s_recorderLock);
  ClearScanFields();
  s_scanClosed = false;
  s_scanDriverName.clear();
  s_pixelFormat = ScanPixelFormat::InterleavedRGBI_16;
  s_lineWidth = kDefaultLineWidth;
  s_ccdWidth = kDefaultLineWidth;
  s_wrongLengthLines = 0;
  s_filmDetected = false;
  s_stripEnded = false;
  s_darkRun = 0;
  s_airRun = 0;
  s_ringIndex = 0;
  s_ringCount = 0;
  s_rawPixels = s_rawWindowStart = s_rawWindowEnd = 0;
  s_rawDoubled = false;
  s_readoutCount = 0;
  s_waitStartMs = 0;
  s_thumbColumns = 0;
  s_thumbBuffer.fill(0);
}

}  // namespace PakonScan
