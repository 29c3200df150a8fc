/*
 * Writes the per-scan JSON-lines log. The constructor makes a timestamped folder under the root
 * and opens the file in it. Append builds one escaped line and writes it under the instance lock,
 * and Close ends writing. The root is process-wide and guarded by its own lock, so a test root set
 * once applies to every log made after it. A failed write replaces the file with a closed one, so
 * later appends return early.
 */
#include "scanner/scan_session_log.h"

#include <filesystem>
#include <stdexcept>

#include "base/cut_list_writer.h"
#include "base/json_text.h"
#include "base/path_text.h"
#include "base/file.h"
#include "base/utc_time.h"

namespace {

// Used whenever no test root is set; it ends in a separator because the folder name is appended to
// it directly.
constexpr const char* kDefaultRoot = "C:\\output\\";

std::mutex g_rootLock;
std::string g_testRoot;

}  // namespace

std::string ScanSessionLog::Root() {
  std::lock_guard<std::mutex> hold(g_rootLock);
  return g_testRoot.empty() ? kDefaultRoot : g_testRoot;
}

void ScanSessionLog::SetRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> hold(g_rootLock);
  g_testRoot = root;
}

std::string ScanSessionLog::Timestamp(int64_t unixMs) {
  // FormatUtc gives whole milliseconds, and four zeros pad them to seven fractional digits: ".123"
  // becomes ".1230000Z".
  return FormatUtc(unixMs, "yyyy-MM-ddTHH:mm:ss.fff") + "0000Z";
}

// Two logs opened within the same UTC second get the same folder name.
ScanSessionLog::ScanSessionLog() : folder_(Root() + FormatUtc(CutListWriter::NowMs(), "yyyy-MM-dd-HHmmss")) {
  const std::filesystem::path folder = PathFromUtf8(folder_);
  std::error_code error;
  // The error_code overload reports failure through the check below instead of throwing;
  // is_directory also rejects a path that exists as a plain file.
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    throw std::runtime_error("Cannot create scan log folder: " + folder_);
  }
  file_ = File::Open(PathToUtf8(folder / kFileName), FileOpenMode::CreateLog);
}

void ScanSessionLog::Append(std::string_view event, std::string_view detail) {
  // The line is built before the lock is taken, so its time is when it was built. Lines from
  // different threads can therefore land slightly out of time order.
  std::string line = "{\"t\":\"" + Timestamp(CutListWriter::NowMs()) + "\",\"event\":\"" + EscapeJsonText(event) + "\"";
  if (!detail.empty()) line += ",\"detail\":\"" + EscapeJsonText(detail) + "\"";
  line += "}\r\n";
  std::lock_guard<std::mutex> hold(lock_);
  if (!file_.IsOpen()) return;
  try {
    file_.Write(line.data(), line.size());
  } catch (const std::exception&) {
    // A full disk must not end the capture thread: the scan goes on without the rest of its log.
    file_ = File();
  }
}

void ScanSessionLog::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  try {
    file_.Close();
  } catch (const std::exception&) {
    // Closing happens at the end of the stop sequence, which goes on whatever the disk says.
  }
}
