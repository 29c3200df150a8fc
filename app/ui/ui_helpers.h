// Small operations shared by the main window, the dialogs and the state machine's entry actions: the portable half
// (colours and display times). The window-creating half is in ui_helpers_win.h.
#pragma once

#include <cstdint>
#include <string>

namespace UiHelpers {

// Colours are COLORREF values: red in the low byte, then green, then blue; the top byte is 0.
using Color = uint32_t;

// The colour between `from` and `to` on a cosine pulse: `from` at the start of each period, `to` at its middle.
// `period` must be positive (std::invalid_argument otherwise).
Color ColorPulse(Color from, Color to, int tick, int period);

// "yyyy-MM-dd HH:mm" in UTC, "?" for a stamp below 1. A stamp past the year 9999 is std::invalid_argument.
std::string FormatUnixTime(int64_t unixSeconds);

}  // namespace UiHelpers
