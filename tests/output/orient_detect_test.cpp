// Classifying a positive and turning it as the classifier says, with a scripted classifier.
#include "output/orient_detect.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/output/save_test_support.h"

namespace {

using OrientDetect::OrientResult;

constexpr int kW = 6;
constexpr int kH = 4;

uint16_t Source(int x, int y, int c) { return static_cast<uint16_t>(x * 8192 + y * 1024 + c * 256); }

struct TurnCase {
  std::string name;
  int classIndex;
  bool flipV;
  bool flipH;
  OrientResult orientation;
  bool turned;
  bool flipVOut;
  bool flipHOut;
  std::string logName;
  // Source pixel (x, y) shown at (u, v) of the image to write (before its own mirroring).
  std::function<std::pair<int, int>(int u, int v)> source;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class DetectOrientation : public testing::TestWithParam<TurnCase> {};

TEST_P(DetectOrientation, TurnsAsTheClassifierSays) {
  const TurnCase& c = GetParam();
  SaveTest::SaveEnvironment env;
  PlanarFrame frame = PlanarFrame::Allocate(kW, kH);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) frame.data()[p * kW * kH + y * kW + x] = Source(x, y, p);
  std::vector<uint8_t> seen;
  OrientDetect::SetClassifierForTest([&](const uint8_t* rgb, int32_t width, int32_t height) {
    seen.assign(rgb, rgb + width * height * 3);
    return c.classIndex;
  });

  SavePipeline::FrameBuffers buffers;
  const SavePipeline::OrientationOutcome outcome =
      SavePipeline::DetectOrientation(frame.data(), kW, kH, c.flipV, c.flipH, buffers);
  const PlanarFrame& turned = buffers.spare;

  // The classifier saw the frame as it would be written: mirrored, one high byte per sample.
  ASSERT_EQ(seen.size(), size_t{kW * kH * 3});
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int sx = c.flipH ? kW - 1 - x : x;
      const int sy = c.flipV ? kH - 1 - y : y;
      for (int p = 0; p < 3; ++p) ASSERT_EQ(seen[(y * kW + x) * 3 + p], Source(sx, sy, p) >> 8) << x << "," << y;
    }
  }
  EXPECT_EQ(outcome.Orientation, c.orientation);
  EXPECT_EQ(outcome.FlipVertical, c.flipVOut);
  EXPECT_EQ(outcome.FlipHorizontal, c.flipHOut);
  EXPECT_EQ(outcome.Turned, c.turned);
  const auto lines = env.LinesStartingWith("[SAVE] Orient (");
  ASSERT_EQ(lines.size(), 1u);
  const std::string head = "[SAVE] Orient (6x4): " + c.logName + " in ";
  ASSERT_GT(lines[0].size(), head.size() + 2);
  EXPECT_EQ(lines[0].substr(0, head.size()), head);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "ms");
  const std::string milliseconds = lines[0].substr(head.size(), lines[0].size() - 2 - head.size());
  EXPECT_EQ(milliseconds.find_first_not_of("0123456789"), std::string::npos) << lines[0];
  if (!c.turned) {
    EXPECT_EQ(std::make_pair(outcome.Width, outcome.Height), std::make_pair(kW, kH));
    return;
  }
  ASSERT_EQ(std::make_pair(outcome.Width, outcome.Height), std::make_pair(kH, kW));
  ASSERT_EQ(std::make_pair(turned.width, turned.height), std::make_pair(kH, kW));
  for (int v = 0; v < kW; ++v) {
    for (int u = 0; u < kH; ++u) {
      const auto [sx, sy] = c.source(u, v);
      for (int p = 0; p < 3; ++p) {
        ASSERT_EQ(turned.data()[p * kW * kH + v * kH + u], Source(sx, sy, p)) << "u " << u << " v " << v;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectOrientation,
    testing::Values(
        TurnCase{"Upright", 0, true, false, OrientResult::Orient0, false, true, false, "no-rotate", nullptr},
        TurnCase{"HalfTurnInvertsTheMirrors", 2, false, true, OrientResult::Orient180, false, true, false,
                 "rotate-180", nullptr},
        // Clockwise: the first row is the first column read from the bottom up.
        TurnCase{"QuarterClockwise", 1, false, false, OrientResult::Orient90, true, false, false, "rotate-90",
                 [](int u, int v) { return std::make_pair(v, kH - 1 - u); }},
        // Mirrored left to right first: the first row is the last column, from the bottom up.
        TurnCase{"QuarterClockwiseMirrored", 1, false, true, OrientResult::Orient90, true, false, false, "rotate-90",
                 [](int u, int v) { return std::make_pair(kW - 1 - v, kH - 1 - u); }},
        TurnCase{"QuarterCounterClockwise", 3, false, false, OrientResult::Orient270, true, false, false,
                 "rotate-270", [](int u, int v) { return std::make_pair(kW - 1 - v, u); }},
        TurnCase{"QuarterCounterClockwiseUpsideDown", 3, true, false, OrientResult::Orient270, true, false, false,
                 "rotate-270", [](int u, int v) { return std::make_pair(kW - 1 - v, kH - 1 - u); }},
        TurnCase{"NoClassLeavesTheFrame", 7, false, true, OrientResult::Orient0, false, false, true, "?7",
                 nullptr}),
    [](const testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

TEST(DetectOrientationLarge, QuarterTurnAcrossCopyBlocks) {
  // Sizes that are not multiples of the copy's block, so that partial blocks on both axes are turned too.
  constexpr int w = 131;
  constexpr int h = 67;
  SaveTest::SaveEnvironment env;
  PlanarFrame frame = PlanarFrame::Allocate(w, h);
  for (int i = 0; i < 3 * w * h; ++i) frame.data()[i] = static_cast<uint16_t>(i * 7);
  OrientDetect::SetClassifierForTest([](const uint8_t*, int32_t, int32_t) { return 1; });
  SavePipeline::FrameBuffers buffers;
  const SavePipeline::OrientationOutcome outcome =
      SavePipeline::DetectOrientation(frame.data(), w, h, true, true, buffers);
  ASSERT_TRUE(outcome.Turned);
  for (int p = 0; p < 3; ++p) {
    for (int v = 0; v < w; ++v) {
      for (int u = 0; u < h; ++u) {
        // Mirrored both ways (a half turn), then a quarter clockwise: a quarter counter-clockwise in all.
        ASSERT_EQ(buffers.spare.data()[p * w * h + v * h + u], frame.data()[p * w * h + u * w + (w - 1 - v)]);
      }
    }
  }
}

}  // namespace
