/*
 * Checks StepList::TextColor, which colours each of the kCount controls from the current step:
 * black for the controls of that step, grey otherwise, none black for steps outside 0 to 12, and
 * light grey for kStep5_1 whenever the third argument is false.
 */
#include "app/step_list.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kBlack = 0x000000, kGrey = 0x808080, kLight = 0xC0C0C0;

// Which of the 13 controls are black for a step, as a string of 13 marks ('#' black, '.' grey).
std::string BlackControls(int step) {
  std::string marks;
  for (int index = 0; index < StepList::kCount; ++index) {
    // true is the case with an RGBI driver; the second test covers false.
    marks += StepList::TextColor(index, step, true) == kBlack ? '#' : '.';
  }
  return marks;
}

TEST(StepList, ActiveControlsPerStep) {
  EXPECT_EQ(BlackControls(0), "#............");
  EXPECT_EQ(BlackControls(3), "...#.........");
  EXPECT_EQ(BlackControls(5), ".....#.......");
  EXPECT_EQ(BlackControls(6), ".....##......");  // 5.1 shows "5. Assembling" too
  EXPECT_EQ(BlackControls(8), ".....#..#....");
  EXPECT_EQ(BlackControls(9), ".........#...");
  EXPECT_EQ(BlackControls(10), ".........##..");
  EXPECT_EQ(BlackControls(11), ".........#.##");  // negatives and positives together
  EXPECT_EQ(BlackControls(12), ".........#..#");
  EXPECT_EQ(BlackControls(13), ".............");
  EXPECT_EQ(BlackControls(-1), ".............");
}

TEST(StepList, FullrollRgbiIsLightGreyWithoutAnRgbiDriver) {
  for (int step = -1; step <= 13; ++step) {
    EXPECT_EQ(StepList::TextColor(StepList::kStep5_1, step, false), kLight) << step;
    // With false, control 0 still turns black only at step 0.
    EXPECT_EQ(StepList::TextColor(0, step, false), step == 0 ? kBlack : kGrey) << step;
  }
}

}  // namespace
