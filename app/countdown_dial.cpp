/*
 * Paints one countdown frame through a canvas: the test canvas held in the atomic when one is set,
 * otherwise the platform's. Between Begin and End it draws two rings, a hand and the seconds left.
 */
#include "app/countdown_dial.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace PakonScan {
namespace {
std::atomic<ICountdownCanvas*> g_canvas{nullptr};
}  // namespace

void SetCountdownCanvasForTest(ICountdownCanvas* canvas) { g_canvas.store(canvas); }

bool PaintCountdownDial(int32_t elapsedMs, uint8_t* pixels) {
  ICountdownCanvas* forced = g_canvas.load();
  ICountdownCanvas& canvas = forced != nullptr ? *forced : PlatformCountdownCanvas();
  // Never 0: at 45 s the wait times out instead of drawing.
  const int32_t remaining = std::max(1, kCountdownSeconds - elapsedMs / 1000);
  // At 12250 ms the angle is 0.25 × 2π, so the hand points right, to (90, 48).
  const double angle = static_cast<double>(elapsedMs % 1000) / 1000.0 * 2.0 * std::numbers::pi;
  if (!canvas.Begin()) return false;
  canvas.Circle(6, 6, 90, 90);
  canvas.Circle(18, 18, 78, 78);
  canvas.Line(48, 48, 48 + static_cast<int>(std::sin(angle) * 42.0), 48 - static_cast<int>(std::cos(angle) * 42.0));
  canvas.CentredText(std::to_string(remaining));
  canvas.End(pixels);
  return true;
}

}  // namespace PakonScan
