// Collects the program's standard output lines for the life of the object.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/console.h"

// Swaps in its own writer on the shared console and puts the previous one back when destroyed.
class ConsoleCapture {
 public:
  // writer_ is declared before previous_, so it exists when SetOut installs it.
  ConsoleCapture() : writer_(std::make_shared<Writer>()), previous_(Console::SetOut(writer_)) {}
  ~ConsoleCapture() { Console::SetOut(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(writer_->mutex);
    return writer_->lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(writer_->mutex);
    writer_->lines.clear();
  }

 private:
  struct Writer final : TextWriter {
    void WriteLine(std::string_view text) override {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(text);
    }
    // Text written without a line end is dropped; only WriteLine calls are recorded.
    void Write(std::string_view) override {}
    void Flush() override {}
    // The mutex is mutable so that the const Lines() can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Writer> writer_;
  std::shared_ptr<TextWriter> previous_;
};
