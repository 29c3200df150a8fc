// The scan recorder's process-wide state, shared by the scan-line, raw-readout and film-event handlers. Every field
// is guarded by s_recorderLock: the handlers run on the driver's capture thread, but a scan can also be closed from
// the UI thread (the countdown time-out) and the user-mode driver ends a scan on the thread that stopped it.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scan_recorder_host.h"
#include "app/scan_sidecar.h"
#include "base/file_stream.h"
#include "base/thumb_swap_chain.h"
#include "imaging/image_metadata.h"
#include "imaging/streaming_tiff_writer.h"
#include "scanner/scanner_driver.h"

namespace PakonScan {

inline constexpr int32_t kLineRingSlots = 100;
inline constexpr int32_t kDefaultLineWidth = 2000;  // the width when no driver says otherwise
inline constexpr size_t kScanFileBuffer = 131072;

extern std::mutex s_recorderLock;

// Scan.
extern bool s_scanActive;     // the scan's folder exists and its files are open
extern bool s_scanClosed;     // closed early (time-out) or being completed: its late data are dropped
extern bool s_recordingFailed;  // an output failed: nothing more of this scan is written
extern std::optional<std::string> s_scanTimestamp;
extern std::optional<std::string> s_scanFolder;
extern std::string s_scanDriverName;  // Name of the driver whose line opened the scan
extern ScanPixelFormat s_pixelFormat;  // of that driver
extern int32_t s_lineWidth;            // W of the open writers
extern int32_t s_ccdWidth;             // CCD window pixels when the scan started (the sidecar's width)
extern int64_t s_wrongLengthLines;     // lines not written because their length is not the scan's

// Full-roll writers: RGB, RGBI, and in developer mode the raw-readout RGBI TIFF in a slot of its own.
extern std::unique_ptr<StreamingTiffWriter> s_rgbWriter;
extern std::unique_ptr<StreamingTiffWriter> s_rgbiWriter;
extern std::unique_ptr<StreamingTiffWriter> s_rawRgbiWriter;

// Film and strip end.
extern bool s_filmDetected;
extern bool s_stripEnded;
extern int32_t s_darkRun;
extern int32_t s_airRun;
extern std::vector<std::vector<uint8_t>> s_airLookahead;  // the held air lines, oldest first
extern std::array<std::vector<uint8_t>, kLineRingSlots> s_lineRing;  // slots keep their capacity between scans
extern int32_t s_ringIndex;
extern int32_t s_ringCount;

// Developer mode.
extern std::unique_ptr<FileStream> s_rawStream;  // "raw-sensor.bin"
extern int32_t s_rawPixels;                      // P, S and E of the raw dump, taken when it was opened
extern int32_t s_rawWindowStart;
extern int32_t s_rawWindowEnd;
extern bool s_rawDoubled;  // the raw-readout TIFF has two rows of 2P pixels per readout
extern int32_t s_readoutCount;
extern bool s_waitingForFilm;
extern uint32_t s_waitStartMs;
extern int32_t s_thumbColumns;
extern std::array<uint8_t, ThumbSwapChain::kBytes> s_thumbBuffer;

// The installed host, or one that tells nobody.
IScanRecorderHost& Host();

// Everything one scan opened, taken out of the shared fields so that it can be completed without the lock while
// late data of the scan find nothing to write to.
struct ScanOutputs {
  std::unique_ptr<StreamingTiffWriter> rgb;
  std::unique_ptr<StreamingTiffWriter> rgbi;
  std::unique_ptr<StreamingTiffWriter> rawRgbi;
  std::unique_ptr<FileStream> raw;
  int32_t rawPixels = 0;
  int32_t rawWindowStart = 0;
  int32_t rawWindowEnd = 0;
  std::optional<std::string> folder;
  int64_t wrongLengthLines = 0;
};

// Lock held.
ScanOutputs TakeScanOutputs();
// Lock held: the end of a scan's fields (the writers must have been taken); the next line starts a new scan.
void ClearScanFields();
// Lock held: logs "[PakonScan] <what> error: <message>", stops this scan's recording and completes what it had
// opened. The scan itself goes on until the driver ends it, which then reports failure.
void RecordingFailed(std::string_view what, const std::exception& error);
// Completes and closes what a scan opened, each step on its own (writers, then the raw dump and its description).
// True when every full-roll writer that was open is finished and closed. Without the lock.
bool CompleteOutputs(ScanOutputs& outputs);

// The output directory as a folder path of this platform (the preference ends with a backslash).
std::string OutputDirectory();
// folder joined with a file or folder name.
std::string JoinPath(const std::string& folder, const std::string& name);
// What the sidecar says of the open scan, with the film type chosen now (lock held).
ScanDescription CurrentScanDescription();
// The five texts of a full-roll file written now.
ImageMetadata FullRollMetadata(const std::string& description);

// Lines of the scan (lock held). IsAirLine and IsDarkLine are public (scan_line_recorder.h).
void WriteScanLine(const std::vector<uint8_t>& line);
void FlushLookahead();

}  // namespace PakonScan
