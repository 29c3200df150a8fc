/*
 * Sends a thread's console lines, log lines and thumbnail into a per-frame report, then replays
 * them later on the run's thread. HoldFrameReport sets a thread-local pointer to the report.
 * HoldFrameConsole swaps the global console for a writer that checks that pointer on each write
 * and otherwise passes to the previous writer. Release replays the lines in arrival order,
 * publishes any thumbnail and empties the report.
 */
#include "output/frame_report.h"

#include <cstring>
#include <utility>

#include "base/thumb_swap_chain.h"
#include "output/save_pipeline.h"

namespace SavePipeline {

namespace {

// Thread-local, so each worker sees only its own report; it is nullptr on threads that hold none.
thread_local FrameReport* t_report = nullptr;

// Console lines of a thread that holds a frame report go into the report; all others go on to the writer that was
// installed before.
class HoldingConsole final : public TextWriter {
 public:
  explicit HoldingConsole(std::shared_ptr<TextWriter> next) : next_(std::move(next)) {}
  void WriteLine(std::string_view text) override {
    if (t_report != nullptr) return t_report->WriteLine(text);
    next_->WriteLine(text);
  }
  void Write(std::string_view text) override {
    if (t_report != nullptr) return t_report->Write(text);
    next_->Write(text);
  }
  // Flush always goes to the previous writer, since a report has nothing to flush.
  void Flush() override { next_->Flush(); }

 private:
  std::shared_ptr<TextWriter> next_;
};

}  // namespace

HoldFrameConsole::HoldFrameConsole() : previous_(Console::Out()) {
  Console::SetOut(std::make_shared<HoldingConsole>(previous_));
}

HoldFrameConsole::~HoldFrameConsole() { Console::SetOut(previous_); }

void FrameReport::WriteLine(std::string_view text) { lines_.emplace_back(Kind::ConsoleLine, std::string(text)); }

void FrameReport::Write(std::string_view text) { lines_.emplace_back(Kind::ConsoleText, std::string(text)); }

void FrameReport::AddLogLine(std::string_view message) { lines_.emplace_back(Kind::LogLine, std::string(message)); }

uint8_t* FrameReport::Thumbnail() {
  // Made on first use, so a frame that draws no thumbnail makes Release publish nothing.
  if (!thumbnail_) thumbnail_ = std::make_unique<uint8_t[]>(ThumbSwapChain::kBytes);
  return thumbnail_.get();
}

void FrameReport::Release() {
  for (const auto& [kind, text] : lines_) {
    switch (kind) {
      case Kind::ConsoleLine: Console::WriteLine(text); break;
      case Kind::ConsoleText: Console::Write(text); break;
      case Kind::LogLine: Log(text); break;
    }
  }
  lines_.clear();
  if (thumbnail_) {
    std::memcpy(s_thumbnails.GetBackBuffer(), thumbnail_.get(), ThumbSwapChain::kBytes);
    s_thumbnails.Publish();
    // Reset so that a second Release publishes nothing.
    thumbnail_.reset();
  }
}

// std::exchange keeps the prior report so that nested holds restore it as they end.
HoldFrameReport::HoldFrameReport(FrameReport& report) : previous_(std::exchange(t_report, &report)) {}

HoldFrameReport::~HoldFrameReport() { t_report = previous_; }

FrameReport* HeldFrameReport() { return t_report; }

}  // namespace SavePipeline
