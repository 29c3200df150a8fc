#include "output/frame_report.h"

#include <cstring>
#include <utility>

#include "base/thumb_swap_chain.h"
#include "output/save_pipeline.h"

namespace SavePipeline {

namespace {

thread_local FrameReport* t_report = nullptr;

}  // namespace

void FrameReport::WriteLine(std::string_view text) { lines_.emplace_back(Kind::ConsoleLine, std::string(text)); }

void FrameReport::Write(std::string_view text) { lines_.emplace_back(Kind::ConsoleText, std::string(text)); }

void FrameReport::AddLogLine(std::string_view message) { lines_.emplace_back(Kind::LogLine, std::string(message)); }

uint8_t* FrameReport::Thumbnail() {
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
    thumbnail_.reset();
  }
}

HoldFrameReport::HoldFrameReport(FrameReport& report)
    : previous_(std::exchange(t_report, &report)), previousConsole_(Console::HoldThreadLines(&report)) {}

HoldFrameReport::~HoldFrameReport() {
  Console::HoldThreadLines(previousConsole_);
  t_report = previous_;
}

FrameReport* HeldFrameReport() { return t_report; }

}  // namespace SavePipeline
