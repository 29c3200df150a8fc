#include "app/ui/demo_credits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "app/ui/demo_credits_glyphs.h"
#include "tests/app/ui/fake_audio.h"

namespace {

using namespace DemoCredits;

uint64_t Brightness() {
  uint64_t sum = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint32_t w = FrameBuffer()[i];
    sum += (w & 0xFF) + (w >> 8 & 0xFF) + (w >> 16 & 0xFF);
  }
  return sum;
}

class DemoCreditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScene();
    AnalyseLevels({});
    SetMusicBuffer(nullptr);
  }
};

TEST_F(DemoCreditsTest, FirstFrameIsBlackAndTheFadeInBrightensTheNextFifteen) {
  RenderFrame();
  EXPECT_EQ(Brightness(), 0u);
  EXPECT_EQ(Frame(), 1);
  uint64_t previous = 0;
  for (int frame = 1; frame < 15; ++frame) {
    RenderFrame();
    const uint64_t now = Brightness();
    EXPECT_GT(now, previous) << "frame " << frame;
    previous = now;
  }
  for (int frame = 15; frame < 60; ++frame) RenderFrame();
  EXPECT_GT(Brightness(), previous);
  // Every word keeps its top byte clear.
  for (int i = 0; i < kWidth * kHeight; ++i) ASSERT_EQ(FrameBuffer()[i] >> 24, 0u);
}

TEST_F(DemoCreditsTest, ColourOperations) {
  EXPECT_EQ(Scale(0x00FF8040, 128), 0x00804020u);
  EXPECT_EQ(Blend(0x00000000, 0x00FFFFFF, 255), 0x00FFFFFFu);
  EXPECT_EQ(Blend(0x00FFFFFF, 0x00000000, 255), 0x00000000u);
  EXPECT_EQ(Blend(0x000000FF, 0x0000FF00, 51), 0x000033CCu);
  // Red in the first component (shown as blue on screen, as the picture's words are laid out).
  EXPECT_EQ(Hsv(0, 1, 1), 0x000000FFu);
  EXPECT_EQ(Hsv(120, 1, 1), 0x0000FF00u);
  EXPECT_EQ(Hsv(240, 1, 1), 0x00FF0000u);
  EXPECT_EQ(Hsv(-120, 1, 1), Hsv(240, 1, 1));
  EXPECT_EQ(Hsv(60, 0, 0.5f), 0x007F7F7Fu);
}

TEST_F(DemoCreditsTest, FontHasTheFiftyTwoGlyphsInTheTopSevenRows) {
  const uint8_t* font = Font();
  int defined = 0;
  for (int code = 32; code <= 126; ++code) {
    const uint8_t* glyph = font + (code - 32) * 8;
    const bool any = std::any_of(glyph, glyph + 8, [](uint8_t row) { return row != 0; });
    defined += any;
    EXPECT_EQ(glyph[7], 0) << static_cast<char>(code);
    const bool expected = (code >= '!' && code <= ':') || (code >= 'A' && code <= 'Z');
    EXPECT_EQ(any, expected) << static_cast<char>(code);
  }
  EXPECT_EQ(defined, kGlyphCount);
  const uint8_t a[8] = {0x3C, 0x42, 0x42, 0x7E, 0x42, 0x42, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(font + ('A' - 32) * 8, a, 8), 0);
}

TEST_F(DemoCreditsTest, ScrollerLineHasItsShape) {
  const std::string& text = ScrollerText();
  EXPECT_EQ(text.size(), 362u);
  EXPECT_EQ(text.rfind(" NORVALE DEVEREZ  ///  ", 0), 0u);
  EXPECT_NE(text.find(" /// PRESS ANY KEY TO EXIT   ///    "), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 10), "   ///    ");
  for (char c : text) {
    EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << text;
    const uint8_t* glyph = Font() + (static_cast<unsigned char>(c) - 32) * 8;
    EXPECT_TRUE(c == ' ' || std::any_of(glyph, glyph + 8, [](uint8_t r) { return r != 0; })) << "no glyph: " << c;
  }
}

TEST_F(DemoCreditsTest, StarsMoveDownAtThreeSpeedsInThreeGreys) {
  const std::vector<Star> before = Stars();
  ASSERT_EQ(before.size(), 256u);
  EXPECT_EQ(before[0].Speed, 0.5f);
  EXPECT_EQ(before[1].Speed, 2.0f);
  EXPECT_EQ(before[2].Speed, 3.5f);
  ClearFrame();
  DrawStars();
  for (int i = 0; i < 3; ++i) {
    const Star& star = Stars()[i];
    EXPECT_FLOAT_EQ(star.Y, std::fmod(before[i].Y + before[i].Speed, 498.0f));
    const uint32_t grey = 100u + static_cast<uint32_t>(star.Speed * 50);
    EXPECT_EQ(FrameBuffer()[static_cast<int>(star.Y) * kWidth + static_cast<int>(star.X)],
              std::min(grey, 255u) * 0x010101u);
  }
}

TEST_F(DemoCreditsTest, ScrollerEntersEightyPixelsInAtOneSecondAndWraps) {
  auto leftmostLit = [] {
    int left = kWidth;
    for (int y = 400; y < 440; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (FrameBuffer()[y * kWidth + x] != 0) left = std::min(left, x);
      }
    }
    return left;
  };
  // Just past one second (at exactly one second the scroller's fade-in is still at zero).
  ClearFrame();
  DrawScroller(1.01f);
  // The first character is a blank; the second ("N") starts at 500 + 8.
  EXPECT_EQ(leftmostLit(), 500 + 8 + 1);
  // After a whole line the offset wraps to the right edge again.
  const float lap = 8.0f * static_cast<float>(ScrollerText().size()) / 80.0f;
  ClearFrame();
  DrawScroller(lap + 1.01f);
  EXPECT_EQ(leftmostLit(), 500 + 8 + 1);
}

TEST_F(DemoCreditsTest, MouseTravelClosesOnlyAfterThirtyFramesAndWithinFifteen) {
  // Large travel during the first 30 frames does not close, and is forgotten at the next multiple of 15.
  OnMouseMove(10, 10);
  OnMouseMove(400, 10);
  for (int frame = 0; frame < 30; ++frame) {
    RenderFrame();
    EXPECT_FALSE(TravelClosesAfterFrame()) << frame;
  }
  // 30 frames drawn; now 150 pixels, then after the frame count passes 30 another 100 closes.
  OnMouseMove(550, 10);
  RenderFrame();  // frame count 31
  EXPECT_FALSE(TravelClosesAfterFrame());
  OnMouseMove(550, 110);
  RenderFrame();
  EXPECT_TRUE(TravelClosesAfterFrame());
}

TEST_F(DemoCreditsTest, SlowTravelSpreadOverWindowsNeverCloses) {
  for (int frame = 0; frame < 30; ++frame) RenderFrame();
  for (int i = 0; i < 200; ++i) {
    OnMouseMove(100 + (i % 2) * 12, 100);  // 12 pixels a frame: 180 per 15-frame window
    RenderFrame();
    ASSERT_FALSE(TravelClosesAfterFrame()) << i;
  }
}

TEST_F(DemoCreditsTest, LevelsPerBlockOfTheMusic) {
  // 1200 stereo frames: left a square of amplitude 64, right silent; blocks of 551, 551, 98 frames.
  std::vector<uint8_t> pcm(2400);
  for (size_t f = 0; f < 1200; ++f) {
    pcm[2 * f] = static_cast<uint8_t>(f % 2 ? 128 + 64 : 128 - 64);
    pcm[2 * f + 1] = 128;
  }
  AnalyseLevels(pcm);
  ASSERT_EQ(BlockCount(), 3);
  for (int b = 0; b < 3; ++b) {
    EXPECT_FLOAT_EQ(Level(0, b), 1.5f);
    EXPECT_FLOAT_EQ(Level(1, b), 0.0f);
  }
}

TEST_F(DemoCreditsTest, MetersFollowThePlayCursorAndRestWithoutMusic) {
  for (int frame = 0; frame < 90; ++frame) RenderFrame();
  EXPECT_EQ(MeterLevel(0), 0.0f);
  EXPECT_EQ(MeterPeak(0), 0.0f);

  // Block 0 quiet, block 1 loud on the left.
  std::vector<uint8_t> pcm(2 * 551 * 2, 128);
  for (size_t f = 551; f < 1102; ++f) pcm[2 * f] = f % 2 ? 128 + 32 : 128 - 32;
  AnalyseLevels(pcm);
  FakeAudio audio;
  AudioOpenResult device = audio.Open();
  std::unique_ptr<IAudioBuffer> music = device.device->CreateBuffer({2, 11025, 8}, pcm, false);
  SetMusicBuffer(music.get());
  RenderFrame();
  EXPECT_EQ(MeterLevel(0), 0.0f);
  audio.SetPlayCursor(22050 / 20 + 2);  // just past 0.05 s: block 1
  RenderFrame();
  EXPECT_FLOAT_EQ(MeterLevel(0), 0.75f);
  EXPECT_FLOAT_EQ(MeterPeak(0), 0.75f);
  EXPECT_EQ(MeterLevel(1), 0.0f);
  // The bar: 0.75 * 180 = 135 rows above row 398 (green at the bottom), the peak mark white above it.
  const uint32_t* pixels = FrameBuffer();
  EXPECT_EQ(pixels[398 * kWidth + 16], 0x0000FF00u);
  EXPECT_EQ(pixels[(398 - 135) * kWidth + 16], 0x00FFFFFFu);
  // The music ends: the level decays, the peak holds for 15 frames and then sinks.
  audio.SetPlayCursor(0);
  for (int i = 0; i < 10; ++i) RenderFrame();
  EXPECT_LT(MeterLevel(0), 0.2f);
  EXPECT_FLOAT_EQ(MeterPeak(0), 0.75f);
  for (int i = 0; i < 10; ++i) RenderFrame();
  EXPECT_LT(MeterPeak(0), 0.75f);
  SetMusicBuffer(nullptr);
}

}  // namespace
