// The records' derived values and text forms, which the detector's log lines are built from.
#include "frame_detection/frame.h"

#include <gtest/gtest.h>

#include "frame_detection/camera_type.h"
#include "frame_detection/detection_result.h"
#include "frame_detection/dmin_calibration.h"
#include "frame_detection/gap_region.h"

namespace FrameDetectTest {
namespace {

using namespace FrameDetect;

// Width is Right minus Left, and ToString writes the half-open range [Left..Right) followed by
// that width.
TEST(Frame, WidthAndTextForm) {
  const Frame frame{7, 100, 250, 0.9, 0.25};
  EXPECT_EQ(frame.Width(), 150);
  EXPECT_EQ(frame.ToString(), "Frame[7] [100..250) w=150");
  // Width is not clamped: a sub-frame whose right edge comes before its left gives a negative
  // width.
  EXPECT_EQ((SubFrame{3, 40, 35, 0, 0}.Width()), -5);
}

TEST(GapRegion, FromRun) {
  // The run from 1001 to 1010 has width 9, so a score sum of 8.1 gives a mean of 0.9, and the peak
  // is passed through unchanged.
  const GapRegion gap = GapRegion::FromRun(1001, 1010, 0.97, 8.1);
  EXPECT_EQ(gap.Center, 1005);  // 2011 / 2 toward zero
  EXPECT_EQ(gap.Width(), 9);
  EXPECT_DOUBLE_EQ(gap.MeanScore, 0.9);
  EXPECT_EQ(gap.Peak, 0.97);
  EXPECT_EQ(GapRegion::FromRun(-3, 0, 1, 2).Center, -1);  // toward zero, not down
  // A run of zero width gets a mean of 0 rather than a division by zero.
  EXPECT_EQ(GapRegion::FromRun(5, 5, 1, 2).MeanScore, 0);
  // The two ends add up to more than the largest int, yet the centre comes out right, so it is not
  // computed from an overflowing int sum.
  EXPECT_EQ(GapRegion::FromRun(2147483000, 2147483600, 1, 2).Center, 2147483300);
}

TEST(CameraType, MemberNames) {
  EXPECT_STREQ(CameraTypeName(CameraType::Standard), "Standard");
  EXPECT_STREQ(CameraTypeName(CameraType::HalfFrame), "HalfFrame");
  EXPECT_STREQ(CameraTypeName(CameraType::Panoramic), "Panoramic");
  EXPECT_STREQ(CameraTypeName(CameraType::Mixed), "Mixed");
  EXPECT_STREQ(CameraTypeName(CameraType::Unknown), "Unknown");
  EXPECT_EQ(static_cast<int>(CameraType::Unknown), 4);
}

TEST(DetectionResult, BuiltFromFiveValuesWithoutSubFrames) {
  // The five values are the frames, leader end, trailer start, pitch and camera type, and the mask
  // width comes out 0.
  const FrameDetection::DetectionResult failed({}, 412, 98000, 0, CameraType::Standard);
  EXPECT_TRUE(failed.Frames.empty());
  EXPECT_FALSE(failed.SubFrames.has_value());  // absent, not empty
  EXPECT_EQ(failed.LeaderEnd, 412);
  EXPECT_EQ(failed.TrailerStart, 98000);
  EXPECT_EQ(failed.Pitch, 0);
  EXPECT_EQ(failed.MaskWidth, 0);
  EXPECT_EQ(failed.CameraType, CameraType::Standard);
}

TEST(DminCalibration, TextForm) {
  DminCalibration dmin;
  dmin.R = 15500;
  dmin.G = 11499.95;
  dmin.B = 10600.04;
  dmin.SpreadR = 4;
  dmin.SpreadG = 12.26;
  dmin.SpreadB = 1;
  dmin.LeaderEnd = 523;
  dmin.VarFloor = 148.66;
  // Values and spreads print rounded to one decimal: 11499.95 becomes 11500.0, 12.26 becomes 12.3,
  // and varFloor 148.66 becomes 148.7.
  EXPECT_EQ(dmin.ToString(),
            "Dmin R=15500.0\xC2\xB1" "4.0 G=11500.0\xC2\xB1" "12.3 B=10600.0\xC2\xB1" "1.0 leaderEnd=523 varFloor=148.7");
}

}  // namespace
}  // namespace FrameDetectTest
