// orient_detect and orient_run: the decision over the logits, classes forced through the weights, and the
// behaviour without weights. The weight store is load-once per process, so every scenario that loads runs in a
// child process of its own (a death test that exits 0 when its checks held).
#include "orientation/classifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "orientation/classifier_internal.h"
#include "orientation/weight_store.h"
#include "tests/orientation/test_images.h"
#include "tools/orient_weight_generator.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct DecisionCase {
  const char* name;
  float logits[4];
  int expected;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

const DecisionCase kDecisions[] = {
    {"TieKeepsTheLowerClass", {1, 1, 0, 0}, 0},
    {"LaterTieKeepsTheLowerClass", {0, 2, 2, 1}, 1},
    {"NaNInClassZeroKeepsClassZero", {kNaN, 5, 5, 5}, 0},
    {"NaNNeverWins", {0, kNaN, 1, 1}, 2},
    {"LastClass", {-3, -2, -1, 0}, 3},
    {"Negatives", {-1, -5, -2, -7}, 0},
};

class Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, TakesTheFirstLargestLogit) { EXPECT_EQ(orient_decide(0, GetParam().logits), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Logits, Decision, ::testing::ValuesIn(kDecisions),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) {
                           return std::string(info.param.name);
                         });

// A failed forward pass leaves the logits unwritten: class 0, and they are never read (null would crash).
TEST(Decision, FailedPassGivesClassZeroWithoutReadingTheLogits) { EXPECT_EQ(orient_decide(-1, nullptr), 0); }

[[noreturn]] void Fail(const std::string& what) {
  std::fputs(("CHECK FAILED: " + what + "\n").c_str(), stderr);
  std::exit(1);
}

// Weights all zero but the classifier's biases: the logits are exactly the biases, whatever the image.
std::vector<uint16_t> WeightsWithBiases(const float (&biases)[4]) {
  std::vector<uint16_t> values = MakeForcedClassWeights(0);
  for (int o = 0; o < 4; ++o) values[values.size() - 4 + o] = FloatToHalf(biases[o]);
  return values;
}

struct ForcedCase {
  const char* name;
  float biases[4];
  int expected;
};

void PrintTo(const ForcedCase& c, std::ostream* os) { *os << c.name; }

const ForcedCase kForced[] = {
    {"Class0", {1, 0, 0, 0}, 0},
    {"Class1", {0, 1, 0, 0}, 1},
    {"Class2", {0, 0, 1, 0}, 2},
    {"Class3", {0, 0, 0, 1}, 3},
    {"TieKeepsTheLowerClass", {1, 1, 0, 0}, 0},
    {"NaNFirstLogitKeepsClassZero", {kNaN, 5, 5, 5}, 0},
    {"NaNNeverWins", {0, kNaN, 1, 1}, 2},
};

class ForcedClass : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedClass, DetectReturnsItInItsOwnProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ForcedCase& c = GetParam();
  EXPECT_EXIT(
      {
        const std::vector<uint16_t> weights = WeightsWithBiases(c.biases);
        if (orient_load_weights_buffer(weights.data(), weights.size() * 2) != 0) Fail("load");
        const std::vector<uint8_t> image = SyntheticImage(320, 200, 5);
        for (int i = 0; i < 2; ++i) {
          const int got = orient_detect(image.data(), 320, 200);
          if (got != c.expected) Fail("class " + std::to_string(got));
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(""));
}

INSTANTIATE_TEST_SUITE_P(Weights, ForcedClass, ::testing::ValuesIn(kForced),
                         [](const ::testing::TestParamInfo<ForcedCase>& info) { return std::string(info.param.name); });

// Without weights and without weights_fp16.bin in the current directory: class 0, and the file loader's message
// on every call (the flag stays clear, so every call tries again).
TEST(Detect, WithoutWeightsReturnsZeroAndReportsEveryCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::FILE* existing = std::fopen("weights_fp16.bin", "rb");
  if (existing != nullptr) {
    std::fclose(existing);
    GTEST_SKIP() << "a weights_fp16.bin lies in the working directory";
  }
  EXPECT_EXIT(
      {
        const std::vector<uint8_t> image = SyntheticImage(64, 48, 1);
        for (int i = 0; i < 2; ++i) {
          if (orient_detect(image.data(), 64, 48) != 0) Fail("class");
        }
        if (orient_is_loaded() != 0) Fail("loaded");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::Eq("orient: cannot open weights file: weights_fp16.bin\n"
                    "orient: cannot open weights file: weights_fp16.bin\n"));
}

}  // namespace
