// The user-mode driver's per-scan log "scan-session.jsonl": one compact JSON object per line (CR LF), members t
// (UTC, ISO 8601 with seven fractional digits and Z), event and, when there is one, detail. Lines come from the
// capture thread and from the threads that start and stop the scan; appends are serialised, and each line is
// handed to the system as it is written (not synced to disk: a sync per readout would throttle the drain).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/file.h"

class ScanSessionLog {
 public:
  static constexpr const char* kFileName = "scan-session.jsonl";

  // Creates the folder "<root><yyyy-MM-dd-HHmmss of now, UTC>" and the file in it, emptied. Throws
  // std::runtime_error with the path when either cannot be made.
  ScanSessionLog();
  ScanSessionLog(const ScanSessionLog&) = delete;
  ScanSessionLog& operator=(const ScanSessionLog&) = delete;

  // A line that cannot be written is dropped: the scan goes on without its log.
  void Append(std::string_view event, std::string_view detail = {});
  // Appends after Close are dropped.
  void Close();
  std::string Folder() const { return folder_; }

  // "C:\output\" in the program.
  static std::string Root();
  // Replaces the root (ending in a separator) until called with an empty text.
  static void SetRootForTest(const std::string& root);
  // "2026-01-31T09:15:02.1230000Z": the program clock has whole milliseconds.
  static std::string Timestamp(int64_t unixMs);

 private:
  std::string folder_;
  std::mutex lock_;
  File file_;  // unbuffered: each line reaches the system with its own write
};
