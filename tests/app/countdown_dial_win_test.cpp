// The countdown dial as GDI draws it (under Wine in the Windows build): white rings, a hand that turns once a second
// and the seconds left, on opaque black, read back from the thumbnail bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "app/countdown_dial.h"

namespace {

constexpr int kSide = 96;

struct Dial {
  std::array<uint8_t, kSide * kSide * 4> pixels{};
  bool White(int x, int y) const {
    const uint8_t* p = pixels.data() + 4 * (y * kSide + x);
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  }
  int WhiteIn(int left, int top, int right, int bottom) const {
    int count = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) count += White(x, y);
    }
    return count;
  }
};

Dial Paint(int32_t elapsedMs) {
  Dial dial;
  dial.pixels.fill(0x55);
  EXPECT_TRUE(PakonScan::PaintCountdownDial(elapsedMs, dial.pixels.data()));
  return dial;
}

TEST(CountdownDialWin, DrawsRingsHandAndSecondsOnOpaqueBlack) {
  const Dial dial = Paint(500);  // half a second: the hand points straight down
  for (size_t i = 3; i < dial.pixels.size(); i += 4) ASSERT_EQ(dial.pixels[i], 0xFF) << i;
  EXPECT_FALSE(dial.White(1, 1));    // outside the rings: black
  EXPECT_TRUE(dial.White(48, 6) || dial.White(48, 7));    // the outer ring at the top
  EXPECT_TRUE(dial.White(6, 48) || dial.White(7, 48));    // and at the left
  EXPECT_TRUE(dial.White(48, 18) || dial.White(48, 19));  // the inner ring
  EXPECT_GT(dial.WhiteIn(46, 80, 51, 89), 3);             // the hand between the rings, below the centre
  EXPECT_EQ(dial.WhiteIn(46, 8, 51, 17), 0);              // and nothing where it would point up
  EXPECT_GT(dial.WhiteIn(24, 24, 72, 72), 30);            // "45" in the middle
}

TEST(CountdownDialWin, TheNumberFollowsTheSecondsLeft) {
  // The digits differ between two seconds, and the last second shows one digit, narrower than two.
  const Dial first = Paint(0);
  const Dial later = Paint(33000);
  const Dial last = Paint(44999);
  EXPECT_NE(first.pixels, later.pixels);
  EXPECT_LT(last.WhiteIn(20, 28, 76, 68), first.WhiteIn(20, 28, 76, 68));
}

}  // namespace
