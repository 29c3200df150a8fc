// Collects the lines written to Console while it lives, then puts the previous writer back.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"

// Swaps itself in as Console's writer on construction and restores the previous writer on
// destruction, so nested captures must end in reverse order.
class LogCapture {
 public:
  // lines_ is declared before previous_, so it is built before SetOut receives it.
  LogCapture() : lines_(std::make_shared<Lines>()), previous_(Console::SetOut(lines_)) {}
  ~LogCapture() { Console::SetOut(previous_); }
  // Not copyable: a copy would restore the previous writer a second time.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_->lines; }
  // Lines that begin with `prefix`.
  std::vector<std::string> Starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines_->lines) {
      // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
  }

 private:
  // Only whole lines are kept; text passed to Write without a line end is dropped.
  struct Lines final : TextWriter {
    void WriteLine(std::string_view text) override { lines.emplace_back(text); }
    void Write(std::string_view) override {}
    void Flush() override {}
    std::vector<std::string> lines;
  };
  std::shared_ptr<Lines> lines_;
  std::shared_ptr<TextWriter> previous_;
};
