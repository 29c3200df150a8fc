#include "scanner/scan_session_log.h"

#include <filesystem>
#include <stdexcept>

#include "app/cut_list_writer.h"
#include "app/json_text.h"
#include "app/path_text.h"
#include "app/utc_time.h"

namespace {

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
  return FormatUtc(unixMs, "yyyy-MM-ddTHH:mm:ss.fff") + "0000Z";
}

ScanSessionLog::ScanSessionLog() : folder_(Root() + FormatUtc(CutListWriter::NowMs(), "yyyy-MM-dd-HHmmss")) {
  const std::filesystem::path folder = PathFromUtf8(folder_);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    throw std::runtime_error("Cannot create scan log folder: " + folder_);
  }
  file_.open(folder / kFileName, std::ios::binary | std::ios::trunc);
  if (!file_) throw std::runtime_error("Cannot create scan log: " + PathToUtf8(folder / kFileName));
}

void ScanSessionLog::Append(std::string_view event, std::string_view detail) {
  std::string line = "{\"t\":\"" + Timestamp(CutListWriter::NowMs()) + "\",\"event\":\"" + EscapeJsonText(event) + "\"";
  if (!detail.empty()) line += ",\"detail\":\"" + EscapeJsonText(detail) + "\"";
  line += "}\r\n";
  std::lock_guard<std::mutex> hold(lock_);
  if (!file_.is_open()) return;
  file_.write(line.data(), static_cast<std::streamsize>(line.size()));
  file_.flush();
  // A failed write leaves the stream failed; later lines are dropped quietly rather than disturbing the scan.
}

void ScanSessionLog::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_.is_open()) file_.close();
}
