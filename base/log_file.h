// An append-only log file: created anew (an existing file is truncated), shared for reading only, every append
// written through. Used for "events.txt" and the other logs in the log directory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Returns false when the bytes could not be written.
  virtual bool Append(std::string_view bytes) = 0;
};

// Throws std::runtime_error("Cannot open log file: " + path) when the file cannot be created, for example while
// another process holds it open for writing.
std::unique_ptr<LogFile> OpenLogFile(const std::string& pathUtf8);
