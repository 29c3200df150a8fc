// Collects the program's standard output for the life of the object: every WriteLine is a line, and so is every
// Write piece (kept apart, never joined to a line). Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"

namespace TestSupport {

class ConsoleCapture {
 public:
  ConsoleCapture() : writer_(std::make_shared<Writer>()), previous_(Console::SetOut(writer_)) {}
  ~ConsoleCapture() { Console::SetOut(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> hold(writer_->lock);
    return writer_->lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(writer_->lock);
    writer_->lines.clear();
  }
  bool Contains(const std::string& line) const {
    for (const std::string& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  std::vector<std::string> StartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& l : Lines()) {
      if (l.rfind(prefix, 0) == 0) found.push_back(l);
    }
    return found;
  }
  size_t CountStartingWith(const std::string& prefix) const { return StartingWith(prefix).size(); }
  // Every line, each followed by "\n" (for failure messages).
  std::string All() const {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  struct Writer final : TextWriter {
    void WriteLine(std::string_view text) override {
      std::lock_guard<std::mutex> hold(lock);
      lines.emplace_back(text);
    }
    void Write(std::string_view text) override {
      std::lock_guard<std::mutex> hold(lock);
      lines.emplace_back(text);
    }
    void Flush() override {}
    mutable std::mutex lock;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Writer> writer_;
  std::shared_ptr<TextWriter> previous_;
};

}  // namespace TestSupport
