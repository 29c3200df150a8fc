// What the saving of one frame has to say (its log lines, the other console lines of its steps, its thumbnail),
// kept while the frame is saved on a worker thread and given out on the run's thread when the frame's turn comes,
// so that the save log, the console and the main window see the frames in order whatever order they finish in.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"

namespace SavePipeline {

class FrameReport final : public TextWriter {
 public:
  // Console lines of the frame's steps.
  void WriteLine(std::string_view text) override;
  void Write(std::string_view text) override;
  void Flush() override {}
  // A line for the save log (and the console).
  void AddLogLine(std::string_view message);
  // The frame's thumbnail (ThumbSwapChain::kBytes) to draw into; made on the first call.
  uint8_t* Thumbnail();

  // On the run's thread: writes the lines in the order they came, then publishes the thumbnail when one was drawn.
  // Leaves the report empty.
  void Release();

 private:
  enum class Kind { ConsoleLine, ConsoleText, LogLine };
  std::vector<std::pair<Kind, std::string>> lines_;
  std::unique_ptr<uint8_t[]> thumbnail_;
};

// While one exists, Log and the thumbnail of the calling thread go into `report`, and so do its console lines
// while a HoldFrameConsole exists.
class HoldFrameReport {
 public:
  explicit HoldFrameReport(FrameReport& report);
  ~HoldFrameReport();
  HoldFrameReport(const HoldFrameReport&) = delete;
  HoldFrameReport& operator=(const HoldFrameReport&) = delete;

 private:
  FrameReport* previous_;
};

// For its lifetime (a run's frame loop) the console passes the lines of threads that hold a frame report to their
// reports; the lines of every other thread go to the writer installed before, which is put back at the end.
class HoldFrameConsole {
 public:
  HoldFrameConsole();
  ~HoldFrameConsole();
  HoldFrameConsole(const HoldFrameConsole&) = delete;
  HoldFrameConsole& operator=(const HoldFrameConsole&) = delete;

 private:
  std::shared_ptr<TextWriter> previous_;
};

// The calling thread's held report, or nullptr.
FrameReport* HeldFrameReport();

}  // namespace SavePipeline
