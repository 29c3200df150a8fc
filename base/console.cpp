/*
 * Sends log text to one replaceable, process-wide writer: each free function takes the lock and
 * forwards to the installed TextWriter, which starts as a StdoutWriter that flushes after every
 * write.
 */
#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

void StdoutWriter::WriteLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  // Flushing after each line puts it out at once instead of leaving it in the C runtime's buffer.
  std::fflush(stdout);
}

void StdoutWriter::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdoutWriter::Flush() { std::fflush(stdout); }

namespace Console {
namespace {

// Function-local statics: logging may happen during static initialisation of other files.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<TextWriter>& Installed() {
  static std::shared_ptr<TextWriter> writer = std::make_shared<StdoutWriter>();
  return writer;
}

}  // namespace

void WriteLine(std::string_view text) {
  std::lock_guard<std::mutex> hold(Lock());
  Installed()->WriteLine(text);
}

void Write(std::string_view text) {
  std::lock_guard<std::mutex> hold(Lock());
  Installed()->Write(text);
}

void Flush() {
  std::lock_guard<std::mutex> hold(Lock());
  Installed()->Flush();
}

std::shared_ptr<TextWriter> SetOut(std::shared_ptr<TextWriter> writer) {
  std::lock_guard<std::mutex> hold(Lock());
  // The swap happens under the lock, so no write sees a half-replaced writer; the caller gets the
  // old one back.
  return std::exchange(Installed(), std::move(writer));
}

std::shared_ptr<TextWriter> Out() {
  std::lock_guard<std::mutex> hold(Lock());
  // The caller's copy keeps this writer alive even if SetOut replaces it afterwards.
  return Installed();
}

}  // namespace Console
