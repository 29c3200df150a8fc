// The text writer installed as standard output: every line goes to the console and, time-stamped, to a log file;
// a run of identical lines is written once with a repeat count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/log_file.h"
#include "base/screenshot_capture.h"

class TimestampWriter final : public TextWriter {
 public:
  // `file` may be null (console only).
  TimestampWriter(std::shared_ptr<TextWriter> console, std::unique_ptr<LogFile> file,
                  IScreenshotCapture* screenshots = nullptr);
  // Opens the log file at `logFilePath` (created anew); an empty path means console only. Throws when the file
  // cannot be opened.
  static std::shared_ptr<TimestampWriter> Create(std::shared_ptr<TextWriter> console, const std::string& logFilePath,
                                                 IScreenshotCapture* screenshots = nullptr);
  ~TimestampWriter() override;

  // Queues the line; the previous different line is emitted now. Identical lines only raise the count.
  void WriteLine(std::string_view text) override;
  // Console only: no time stamp, nothing reaches the file.
  void Write(std::string_view text) override;
  // Emits the pending line, then flushes the console.
  void Flush() override;
  void SetScreenshotLogger(IScreenshotCapture* screenshots);

  // "<hex ms> <text>" with "  (repeated Nx)" when count > 1.
  static std::string FormatLine(int64_t unixMs, std::string_view text, int count);

 private:
  void EmitPending();

  std::shared_ptr<TextWriter> console_;
  std::unique_ptr<LogFile> file_;
  std::atomic<IScreenshotCapture*> screenshots_;
  std::optional<std::string> pendingText_;
  int pendingCount_ = 0;
  int64_t pendingTime_ = 0;
};
