// The film-strip animation of the main window.
#pragma once

#include <windows.h>

// The owner-drawn film strip (control id 122): one strip per film type, scrolled by the 100 ms timer while the
// film motor runs or a scan is in progress. UI thread only.
namespace FilmStripAnimation {

inline constexpr int kControlId = 122;

// Creates the control in `parent` and prepares the four strips; the colour-negative strip is current.
void Create(HWND parent);
// 2 reversal, 4 black-and-white, 8 chromogenic; any other value colour negative. Repaints.
void SetFilmType(int filmColor);
// direction -1, 0, +1 of the film motor; interval 40 when it runs fast, else 20.
void Tick(int direction, int interval, bool scanning);
// WM_DRAWITEM of the main window.
void DrawItem(const DRAWITEMSTRUCT* item);
// The control, or null before Create.
HWND Control();
int Offset();

}  // namespace FilmStripAnimation
