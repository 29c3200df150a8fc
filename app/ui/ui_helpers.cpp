#include "app/ui/ui_helpers.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "base/utc_time.h"

namespace UiHelpers {

Color ColorPulse(Color from, Color to, int tick, int period) {
  if (period <= 0) throw std::invalid_argument("ColorPulse: period must be positive");
  const double phase = static_cast<double>(tick % period) / period;
  const double k = (1.0 - std::cos(2.0 * std::numbers::pi * phase)) * 0.5;
  Color result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = static_cast<int>((from >> shift) & 0xFF);
    const int b = static_cast<int>((to >> shift) & 0xFF);
    // The step is truncated toward zero, so a falling channel never undershoots `to`.
    const int channel = a + static_cast<int>((b - a) * k);
    result |= static_cast<Color>(channel) << shift;
  }
  return result;
}

std::string FormatUnixTime(int64_t unixSeconds) {
  // 10000-01-01 00:00:00 UTC: the four-digit year of the display form ends there.
  constexpr int64_t kYear10000 = 253402300800;
  if (unixSeconds < 1) return "?";
  if (unixSeconds >= kYear10000) throw std::invalid_argument("FormatUnixTime: time past the year 9999");
  return FormatUtc(unixSeconds * 1000, "yyyy-MM-dd HH:mm");
}

}  // namespace UiHelpers
