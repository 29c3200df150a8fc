#include "tests/orientation/reference_network.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "orientation/preprocess.h"
#include "orientation/weight_store.h"
#include "tests/orientation/reference_golden.h"
#include "tests/orientation/test_images.h"
#include "tools/orient_weight_generator.h"

namespace {

using namespace OrientReference;

uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

// A private store from half values, so that one test process can use several weight sets (the real store is
// load-once).
std::vector<float> StoreFrom(const std::vector<uint16_t>& halves) {
  std::vector<float> store(halves.size());
  for (size_t i = 0; i < halves.size(); ++i) store[i] = orient_fp16_to_float(halves[i]);
  return store;
}

Layer MakeLayer(int out, int in, int kernel, float bias) {
  Layer layer;
  layer.out = out;
  layer.in = in;
  layer.kernel = kernel;
  layer.weights.assign(size_t(out) * in * kernel * kernel, 0.0f);
  layer.bias.assign(size_t(out), bias);
  return layer;
}

float& WeightOf(Layer& layer, int o, int i, int ky, int kx) {
  return layer.weights[((size_t(o) * layer.in + i) * layer.kernel + ky) * layer.kernel + kx];
}

// ---------------------------------------------------------------------------------------------------------------
// The exact rules, on the edge values that distinguish them from other ways of computing the same layer

struct ActivationCase {
  const char* name;
  float v;
  uint32_t sigmoid;
  uint32_t silu;
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class ExactActivation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(ExactActivation, FollowsTheSequence) {
  const ActivationCase& c = GetParam();
  EXPECT_EQ(Bits(SigmoidExact(c.v)), c.sigmoid);
  EXPECT_EQ(Bits(Silu(c.v)), c.silu);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ExactActivation,
    ::testing::Values(ActivationCase{"Zero", 0.0f, Bits(0.5f), 0},
                      // exp overflows to infinity once narrowed: the sigmoid is +0 and SiLU keeps the sign.
                      ActivationCase{"VeryNegative", -100.0f, 0, 0x80000000},
                      ActivationCase{"JustBelowOverflow", -88.722839f, 0, 0x80000000},
                      // From 24 ln 2 up, e + 1 rounds to 1: SiLU(v) is v exactly.
                      ActivationCase{"LargeGivesIdentity", 16.635532f, Bits(1.0f), Bits(16.635532f)},
                      ActivationCase{"PlusInfinity", INFINITY, Bits(1.0f), Bits(INFINITY)}),
    [](const ::testing::TestParamInfo<ActivationCase>& info) { return std::string(info.param.name); });

TEST(ExactActivation, NaNStaysNaNAndMinusInfinityGivesNaN) {
  EXPECT_TRUE(std::isnan(Silu(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(Silu(-INFINITY)));  // sigmoid 0 times -infinity
}

struct PoolCase {
  const char* name;
  int side;
  float value;
  uint32_t mean;
};

void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class ExactPool : public ::testing::TestWithParam<PoolCase> {};

// The multiplier lies one unit below the reciprocal, and the running sum rounds at every step.
TEST_P(ExactPool, GivesTheListedBits) {
  const PoolCase& c = GetParam();
  Tensor<float> in(8, c.side, c.side);
  std::fill(in.data.begin(), in.data.end(), c.value);
  const Tensor<float> out = AveragePool(in);
  ASSERT_EQ(out.channels, 8);
  for (float v : out.data) EXPECT_EQ(Bits(v), c.mean);
  EXPECT_EQ(AveragePool(Tensor<double>(1, c.side, c.side)).data[0], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExactPool,
                         ::testing::Values(PoolCase{"Ones24", 24, 1.0f, 0x3F7FFFFF},
                                           PoolCase{"Ones12", 12, 1.0f, 0x3F7FFFFF},
                                           PoolCase{"Tenths24", 24, 0.1f, 0x3DCCCC85},
                                           PoolCase{"Tenths12", 12, 0.1f, 0x3DCCCCDD}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

TEST(ExactPool, Multipliers) {
  EXPECT_EQ(Bits(PoolMultiplier(576)), 0x3AE38E38u);
  EXPECT_EQ(Bits(PoolMultiplier(144)), 0x3BE38E38u);
}

// 2^24 + 1 - 2^24 in single precision is 0 (the 1 is absorbed), in double 1.
TEST(ExactPointwise, SumsInInputOrderFromZero) {
  Tensor<float> in(4, 1, 1);
  in.data = {16777216.0f, 1.0f, -16777216.0f, 0.0f};
  const std::vector<float> bias(1, 0.25f);
  const Tensor<float> exact = Pointwise(in, std::vector<float>(4, 1.0f), 1, bias, true, nullptr);
  EXPECT_EQ(Bits(exact.data[0]), Bits(Silu(0.25f)));
  Tensor<double> wide(4, 1, 1);
  wide.data = {16777216.0, 1.0, -16777216.0, 0.0};
  const Tensor<double> textbook = Pointwise(wide, std::vector<double>(4, 1.0), 1, bias, true, nullptr);
  EXPECT_DOUBLE_EQ(textbook.data[0], Silu(1.25));
}

// Order input quad, kernel row, kernel column, input lane: at the centre of a 3 x 3 image the +1 of lane 1 at tap
// (0, 0) meets 2^24 first and is absorbed before -2^24 of lane 0 at tap (0, 1) cancels it. Summed channel by
// channel instead, the 1 would survive.
TEST(ExactConv3x3, SumsQuadThenTapThenLane) {
  Tensor<float> in(4, 3, 3);
  in.at(0, 0, 0) = 16777216.0f;
  in.at(0, 0, 1) = -16777216.0f;
  in.at(1, 0, 0) = 1.0f;
  Layer layer = MakeLayer(1, 4, 3, 0.0f);
  WeightOf(layer, 0, 0, 0, 0) = 1.0f;
  WeightOf(layer, 0, 0, 0, 1) = 1.0f;
  WeightOf(layer, 0, 1, 0, 0) = 1.0f;
  EXPECT_EQ(Bits(Conv3x3(in, layer, 1, false).at(0, 1, 1)), 0u);
}

// Border taps are multiplied like any other: an infinite weight on tap (0, 0) meets the zero border at the
// top-left output and makes NaN there, and only there.
TEST(ExactConv3x3, BorderTapsAreNotSkipped) {
  Tensor<float> in(4, 4, 4);
  std::fill(in.data.begin(), in.data.end(), 1.0f);
  Layer layer = MakeLayer(4, 4, 3, 0.0f);
  WeightOf(layer, 0, 0, 0, 0) = INFINITY;
  const Tensor<float> out = Conv3x3(in, layer, 1, false);
  EXPECT_TRUE(std::isnan(out.at(0, 0, 0)));
  EXPECT_EQ(out.at(0, 1, 1), INFINITY);
  Layer depthwise = MakeLayer(4, 1, 3, 0.0f);
  WeightOf(depthwise, 0, 0, 0, 0) = INFINITY;
  EXPECT_TRUE(std::isnan(Depthwise(in, depthwise, 1).at(0, 0, 0)));
  EXPECT_EQ(Depthwise(in, depthwise, 1).at(0, 3, 3), INFINITY);
}

// Stride 2 reads input rows 2y - 1 to 2y + 1: the last input row and column reach only the last output.
TEST(ExactConv3x3, StrideTwoReachesTheLastRowAndColumn) {
  Tensor<float> in(4, 8, 8);
  in.at(2, 7, 7) = 3.0f;
  Layer layer = MakeLayer(4, 4, 3, 0.0f);
  WeightOf(layer, 1, 2, 2, 2) = 1.0f;
  const Tensor<float> out = Conv3x3(in, layer, 2, false);
  ASSERT_EQ(out.height, 4);
  EXPECT_EQ(out.at(1, 3, 3), Silu(3.0f));
  EXPECT_EQ(out.at(1, 2, 3), 0.0f);
  EXPECT_EQ(out.at(1, 3, 2), 0.0f);
}

// Zero weights: SiLU of the bias everywhere; with a residual the input comes back unchanged (SiLU(+0) = +0).
TEST(ExactConv3x3, ZeroWeights) {
  Tensor<float> in(4, 6, 6);
  for (size_t i = 0; i < in.data.size(); ++i) in.data[i] = float(i) * 0.5f - 20.0f;
  const Tensor<float> biased = Conv3x3(in, MakeLayer(8, 4, 3, -1.5f), 1, false);
  for (float v : biased.data) ASSERT_EQ(v, Silu(-1.5f));
  const Tensor<float> residual = Conv3x3(in, MakeLayer(4, 4, 3, 0.0f), 1, true);
  EXPECT_EQ(residual.data, in.data);
}

TEST(ExactSqueezeExcite, FoldAndGate) {
  Tensor<float> h(3, 1, 1);
  h.data = {0.0f, 20.0f, -100.0f};
  Layer expand = MakeLayer(4, 3, 1, 0.0f);
  for (int o = 0; o < 4; ++o) {
    for (int i = 0; i < 3; ++i) WeightOf(expand, o, i, 0, 0) = (o % 2 ? -1.0f : 1.0f) * (0.3f + float(o + i));
  }
  const Tensor<float> folded = FoldSilu(h, expand);
  for (int o = 0; o < 4; ++o) {
    EXPECT_EQ(folded.data[size_t(o) * 3 + 0], 0.5f * expand.w(o, 0));           // sigmoid(0) is exactly 0.5
    EXPECT_EQ(folded.data[size_t(o) * 3 + 1], expand.w(o, 1));                  // sigmoid(20) is exactly 1
    EXPECT_EQ(Bits(folded.data[size_t(o) * 3 + 2]), o % 2 ? 0x80000000u : 0u);  // 0 x weight, signed
  }
  Tensor<float> zero(3, 1, 1);
  const Tensor<float> gate = GateExact(zero, folded, std::vector<float>(4, 0.0f));
  for (float g : gate.data) EXPECT_EQ(g, 0.5f);
}

// The folded copies in the kernels' grouped layout: E'[0..3][0] first, then E'[0..3][1], E'[4][0] at float 128.
TEST(ReferenceLayouts, FoldedWeightsBlockByOutputQuad) {
  Tensor<float> folded(512, 32, 1);
  for (int o = 0; o < 512; ++o) {
    for (int i = 0; i < 32; ++i) folded.at(o, i, 0) = float(o * 1000 + i);
  }
  const std::vector<float> blocked = ToBlocked(folded);
  EXPECT_EQ((std::vector<float>(blocked.begin(), blocked.begin() + 8)),
            (std::vector<float>{0, 1000, 2000, 3000, 1, 1001, 2001, 3001}));
  EXPECT_EQ(blocked[128], 4000.0f);
}

// ---------------------------------------------------------------------------------------------------------------
// The whole network

// With every weight and bias zero but the classifier's, each layer passes zeros on (SiLU(0) = 0, gates 0.5 on
// zero weights), so the logits are the classifier biases exactly and the answer is the forced class.
TEST(ReferenceNetwork, ForcedClassWeightsGiveTheirBiases) {
  const std::vector<float> store = StoreFrom(MakeForcedClassWeights(2));
  const std::vector<uint8_t> image = SyntheticImage(300, 200, 3);
  std::vector<float> input(3 * 384 * 384);
  orient_preprocess(image.data(), 300, 200, input.data());
  const std::array<float, 4> logits = ForwardExact32(store.data(), input.data());
  EXPECT_EQ(logits, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 0.0f}));
}

// Exact32 against the public EfficientNetV2-S (torchvision), on the committed golden's weights and image.
TEST(ReferenceNetwork, Exact32MatchesTheTorchvisionGolden) {
  const Golden golden = ReadGolden(CommittedGoldenPath());
  const std::vector<float> store = StoreFrom(MakeLiveWeights(golden.weightSeed));
  const std::vector<float> input = GoldenInput(golden);
  Tensor<float> inputTensor(3, 384, 384);
  inputTensor.data = input;
  const Stats inputStats = Summarise(inputTensor);
  ASSERT_NEAR(inputStats.sumSquares, golden.input.sumSquares, 1e-9 * golden.input.sumSquares)
      << "the golden was made from another input";

  std::map<std::string, Stats> stages;
  const std::array<float, 4> logits = ForwardExact32(store.data(), input.data(), RecordCheckpoints<float>(&stages));
  const Agreement agreement =
      Compare({logits[0], logits[1], logits[2], logits[3]}, stages, golden.logits, golden.stages);
  EXPECT_LT(agreement.logitError, kGoldenLogitTolerance);
  EXPECT_LT(agreement.stageError, kGoldenStageTolerance) << "at " << agreement.worstStage;
  // Two different summation orders never agree to the last bit: a distance of zero would mean the golden was not
  // made by torch at all, and a distance far below the tolerance that the tolerance is too loose to mean much.
  EXPECT_GT(agreement.logitError, kGoldenLogitTolerance / 100);
  EXPECT_EQ(golden.stages.size(), Checkpoints().size());
}

// Exact32 and Textbook64 compute the same network: they agree within rounding at every stage, on another image
// than the golden's. The network stays alive through all stages (finite, spread-out values) and its logits depend
// on the image, or every comparison above would be empty.
TEST(ReferenceNetwork, ModesAgreeAndTheNetworkStaysAlive) {
  const std::vector<float> store = StoreFrom(MakeLiveWeights(20260501));
  const std::vector<uint8_t> image = SyntheticImage(1000, 750, 8);
  std::vector<float> input(3 * 384 * 384);
  orient_preprocess(image.data(), 1000, 750, input.data());

  std::map<std::string, Stats> exactStages, textbookStages;
  const std::array<float, 4> exact = ForwardExact32(store.data(), input.data(), RecordCheckpoints<float>(&exactStages));
  const std::array<double, 4> textbook =
      ForwardTextbook64(store.data(), input.data(), RecordCheckpoints<double>(&textbookStages));
  const Agreement agreement = Compare({exact[0], exact[1], exact[2], exact[3]}, exactStages, textbook, textbookStages);
  // Calibrated: 1.4e-6 on the logits and 8e-7 at the worst stage are seen, single-precision rounding through 42
  // blocks with the pooling multipliers one unit low; the lower bound keeps the tolerance within 100 times that.
  EXPECT_LT(agreement.logitError, 1e-5);
  EXPECT_LT(agreement.stageError, 1e-5) << "at " << agreement.worstStage;
  EXPECT_GT(agreement.logitError, 1e-7) << "Textbook64 should not round like Exact32";

  for (const Checkpoint& checkpoint : Checkpoints()) {
    const Stats& s = exactStages.at(checkpoint.name);
    SCOPED_TRACE(checkpoint.name);
    EXPECT_EQ(s.nonFinite, 0u);
    EXPECT_GT(s.Deviation(), 0.1) << "collapsed";
    EXPECT_LT(s.max - s.min, 1e4) << "exploding";
  }
  const Golden golden = ReadGolden(CommittedGoldenPath());
  double change = 0;
  for (size_t o = 0; o < 4; ++o) change = std::max(change, std::fabs(exact[o] - golden.logits[o]));
  EXPECT_GT(change, 0.5) << "logits barely depend on the image";
}

}  // namespace
