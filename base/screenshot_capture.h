// What the log writer, the state machine's transition hook and the save-done handler need of the capture-mode
// screenshot logger: take a screenshot now, tagged with a reason ("log", "transition", "save_done").
#pragma once

#include <string_view>

class IScreenshotCapture {
 public:
  virtual ~IScreenshotCapture() = default;
  virtual void Capture(std::string_view reason) = 0;
};
