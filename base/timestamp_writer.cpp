/*
 * Collapses runs of identical log lines into one line with a repeat count, stamped with the first
 * copy's time in hex milliseconds. Each line goes to the console, to an optional log file, and to
 * an optional screenshot hook. WriteLine only holds a line back: it goes out when a different line
 * arrives, on Flush, or at destruction, all through EmitPending.
 */
#include "base/timestamp_writer.h"

#include <cstdio>
#include <utility>

#include "base/cut_list_writer.h"

TimestampWriter::TimestampWriter(std::shared_ptr<TextWriter> console, std::unique_ptr<LogFile> file,
                                 IScreenshotCapture* screenshots)
    : console_(std::move(console)), file_(std::move(file)), screenshots_(screenshots) {}

std::shared_ptr<TimestampWriter> TimestampWriter::Create(std::shared_ptr<TextWriter> console,
                                                         const std::string& logFilePath,
                                                         IScreenshotCapture* screenshots) {
  std::unique_ptr<LogFile> file;
  if (!logFilePath.empty()) file = OpenLogFile(logFilePath);
  return std::make_shared<TimestampWriter>(std::move(console), std::move(file), screenshots);
}

// A line still pending at teardown is written rather than lost.
TimestampWriter::~TimestampWriter() { EmitPending(); }

// Unix time 255 ms, text "a" and count 3 give "FF a  (repeated 3x)"; a count of 1 adds nothing.
std::string TimestampWriter::FormatLine(int64_t unixMs, std::string_view text, int count) {
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%llX ", static_cast<unsigned long long>(unixMs));
  std::string line = stamp;
  line += text;
  if (count > 1) {
    line += "  (repeated ";
    line += std::to_string(count);
    line += "x)";
  }
  return line;
}

void TimestampWriter::WriteLine(std::string_view text) {
  // A repeat only raises the count; the stamp stays that of the first copy.
  if (pendingText_ && *pendingText_ == text) {
    ++pendingCount_;
    return;
  }
  EmitPending();
  pendingText_ = std::string(text);
  pendingCount_ = 1;
  pendingTime_ = CutListWriter::NowMs();
}

void TimestampWriter::Write(std::string_view text) {
  if (!text.empty()) console_->Write(text);
}

void TimestampWriter::Flush() {
  EmitPending();
  console_->Flush();
}

void TimestampWriter::SetScreenshotLogger(IScreenshotCapture* screenshots) { screenshots_.store(screenshots); }

void TimestampWriter::EmitPending() {
  if (!pendingText_) return;
  const std::string line = FormatLine(pendingTime_, *pendingText_, pendingCount_);
  pendingText_.reset();
  pendingCount_ = 0;
  console_->WriteLine(line);
  // A failing log file (a full disk, a lost share) must not take down the thread that logged: the file is
  // dropped and the console carries on.
  if (file_ && !file_->Append(line + "\r\n")) {
    file_.reset();
    console_->WriteLine(FormatLine(CutListWriter::NowMs(), "[LOG] Log file write failed; logging to the console only", 1));
  }
  // The pointer is loaded once, so the null check and the call use the same logger.
  if (IScreenshotCapture* screenshots = screenshots_.load()) screenshots->Capture("log");
}
