// The dial that the live thumbnail shows while the scanner waits for the film: two rings, a hand that turns once a
// second and the seconds left, white on black. The geometry is the program's; the drawing is the platform's,
// through a canvas (GDI in a private memory context on Windows).
#pragma once

#include <cstdint>
#include <string>

namespace PakonScan {

// One picture at a time, on the thread that draws it.
class ICountdownCanvas {
 public:
  virtual ~ICountdownCanvas() = default;
  // Starts a 96 x 96 opaque black picture; false when none can be made (nothing else is called then).
  virtual bool Begin() = 0;
  // A hollow ellipse in the rectangle, outlined with a white pen 2 pixels wide.
  virtual void Circle(int left, int top, int right, int bottom) = 0;
  // A white line 2 pixels wide.
  virtual void Line(int x0, int y0, int x1, int y1) = 0;
  // White text, 52 pixels high, "Franklin Gothic Medium", centred in the picture on one line.
  virtual void CentredText(const std::string& text) = 0;
  // Copies the picture out (96 rows from the top, 4 bytes a pixel, byte 3 = 0xFF) and releases it.
  virtual void End(uint8_t* pixels) = 0;
};

// The platform's canvas; where there is none its Begin fails.
ICountdownCanvas& PlatformCountdownCanvas();
// Test seam: replaces the canvas until called again with nullptr.
void SetCountdownCanvasForTest(ICountdownCanvas* canvas);

inline constexpr int32_t kCountdownSeconds = 45;

// Paints the dial for `elapsedMs` since the wait began into `pixels` (36864 bytes): 45 - elapsed / 1000 seconds
// left, at least 1. False, with `pixels` untouched, when the canvas could not begin.
bool PaintCountdownDial(int32_t elapsedMs, uint8_t* pixels);

}  // namespace PakonScan
