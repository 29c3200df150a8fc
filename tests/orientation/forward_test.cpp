// The forward schedule against the reference network: every step's output bit for bit (which also proves the
// memory plan: a step that overwrote a tensor a later step reads would change a later output), on every
// instruction-set path, and the logits against the torchvision golden.
#include "orientation/forward.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "orientation/classifier_internal.h"
#include "orientation/kernels/avgpool.h"
#include "orientation/kernels/conv3x3.h"
#include "orientation/kernels/dwconv3x3.h"
#include "orientation/kernels/fc.h"
#include "orientation/kernels/pw_expand.h"
#include "orientation/kernels/se_fold.h"
#include "orientation/preprocess.h"
#include "orientation/weight_store.h"
#include "tests/orientation/kernel_harness.h"
#include "tests/orientation/reference_golden.h"
#include "tests/orientation/reference_network.h"
#include "tests/orientation/test_images.h"
#include "tools/orient_weight_generator.h"

namespace {

using namespace OrientTest;
using OrientReference::Tensor;

// The buffer always holds 3x384x384 floats, whatever the image's width and height, because the
// preprocessing step fills that fixed shape.
std::vector<float> Input(int width, int height, uint64_t seed) {
  const std::vector<uint8_t> image = SyntheticImage(width, height, seed);
  std::vector<float> input(3 * 384 * 384);
  orient_preprocess(image.data(), width, height, input.data());
  return input;
}

// The reference's name for what a step writes; empty for none.
std::string ObservedName(const orient_step& step, const std::string& previousBlock) {
  const std::string name = step.name;
  std::smatch m;
  // For a name ending in, for example, stage2_b3, block becomes "stage2_b3"; names without that
  // suffix give an empty block.
  const std::string block = std::regex_search(name, m, std::regex("stage\\d_b\\d+$")) ? m.str() : "";
  auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  if (name == "conv3x3_s2_3to24_stem") return "stem";
  // Convolutions inside stage 1 report under the bare block name; later ones report under
  // "<block>.conv".
  if (starts("conv3x3")) return block.rfind("stage1", 0) == 0 ? block : block + ".conv";
  if (starts("pw_project")) return block;
  if (starts("pw_expand")) return block + ".expand";
  if (name == "pw_conv_256to1280_head") return "head";
  if (starts("dwconv3x3")) return block + ".dw";
  if (name == "avgpool_12x12x1280" || name == "flatten_1280") return "pool";
  // Pooling and fold steps carry no block suffix, so they take the block of the most recent step
  // that had one; this only works if the caller updates previousBlock after calling this function.
  if (starts("avgpool") || starts("pool_")) return previousBlock + ".pool";
  if (starts("se_reduce")) return block + ".se_reduce";
  if (starts("se_expand")) return block + ".se_expand";
  if (starts("se_fold_silu") || starts("fold_silu")) return previousBlock + ".se_fold_silu";
  if (starts("se_fold_gate") || starts("fold_gate")) return previousBlock + ".se_fold_gate";
  if (name == "fc_1280to4_classifier") return "logits";
  // The empty name makes the schedule test fail on any step this mapping does not know.
  return "";
}

// Holds a reference tensor's hash and float count in the blocked layout, so a step's arena output
// can be checked without keeping the whole tensor.
struct Observed {
  uint64_t hash = 0;
  size_t count = 0;
};

struct ReferenceRun {
  std::array<float, 4> logits{};
  std::map<std::string, Observed> tensors;
};

// The results are cached by the input vector's address; callers pass the static SyntheticInput
// vector, so each path after the first reuses one reference run.
const ReferenceRun& Reference(const std::vector<float>& input) {
  static std::map<const std::vector<float>*, ReferenceRun> runs;
  auto found = runs.find(&input);
  if (found != runs.end()) return found->second;
  ReferenceRun run;
  run.logits = OrientReference::ForwardExact32(
      LiveStore(), input.data(), [&](const std::string& name, const Tensor<float>& value) {
        const std::vector<float> blocked = ToBlockedVector(value);
        run.tensors[name] = {Hash(blocked.data(), blocked.size()), blocked.size()};
      });
  // The returned reference stays valid because std::map entries do not move when later entries are
  // inserted.
  return runs[&input] = run;
}

const std::vector<float>& SyntheticInput() {
  // A 1000x750 image with seed 8, preprocessed once per process and shared by every path.
  static const std::vector<float> input = Input(1000, 750, 8);
  return input;
}

class ForwardOnPath : public ::testing::TestWithParam<orient_isa> {};

TEST_P(ForwardOnPath, EveryStepMatchesTheReferenceBitForBit) {
  ORIENT_USE_PATH(GetParam());
  const std::vector<float>& input = SyntheticInput();
  const ReferenceRun& reference = Reference(input);
  Arena& arena = SharedArena();
  arena.Poison(11);
  orient_place_input(input.data(), arena.base());
  // The logits stay NaN until the classifier step writes them, so an earlier read of them would
  // show.
  float logits[4] = {NAN, NAN, NAN, NAN};
  std::string block;
  size_t compared = 0;
  for (const orient_step& step : orient_schedule) {
    ASSERT_EQ(orient_run_step(step, logits, LiveStore(), arena.base()), 0) << step.name;
    // The name is resolved before `block` is updated, so a pooling or fold step still sees the
    // block of the step before it.
    const std::string observed = ObservedName(step, block);
    const std::string name = step.name;
    std::smatch m;
    if (std::regex_search(name, m, std::regex("stage\\d_b\\d+$"))) block = m.str();
    ASSERT_FALSE(observed.empty()) << step.name;
    const auto expected = reference.tensors.find(observed);
    ASSERT_NE(expected, reference.tensors.end()) << observed;
    // A step writes its last argument in the arena, except the classifier, which writes the logits
    // buffer.
    const float* output = step.to_logits ? logits : arena.at(step.args[step.arg_count - 1]);
    // Only as many floats as the reference tensor has are hashed, starting at the step's output.
    ASSERT_EQ(Hash(output, expected->second.count), expected->second.hash)
        << "step " << step.step << " (" << step.name << ") differs from the reference's " << observed;
    ++compared;
  }
  // Every schedule entry must have reached the comparison.
  EXPECT_EQ(compared, orient_schedule_length);
  EXPECT_EQ(CompareBits(logits, reference.logits.data(), 4), "");
}

// The whole pass through orient_forward, on an arena poisoned two different ways: nothing is carried between passes
// and no step reads a byte it did not write first.
TEST_P(ForwardOnPath, NothingCarriesOverBetweenPasses) {
  ORIENT_USE_PATH(GetParam());
  const std::vector<float>& input = SyntheticInput();
  Arena& arena = SharedArena();
  float first[4], second[4];
  arena.Poison(1);
  ASSERT_EQ(orient_forward(input.data(), first, LiveStore(), arena.base()), 0);
  arena.Poison(2);
  // After the second poisoning the whole arena (kArenaBytes/4 floats) is set to zero; if any step
  // read a byte it had not written, the two passes would give different logits.
  std::fill(arena.base(), arena.base() + kArenaBytes / 4, 0.0f);
  ASSERT_EQ(orient_forward(input.data(), second, LiveStore(), arena.base()), 0);
  EXPECT_EQ(CompareBits(first, second, 4), "");
  EXPECT_EQ(CompareBits(first, Reference(input).logits.data(), 4), "");
}

// The public EfficientNetV2-S (torchvision) on the golden's weights and image: the logits agree within the
// golden's tolerance, bit for bit with the reference of this build, and the class is torchvision's.
TEST_P(ForwardOnPath, MatchesTheTorchvisionGolden) {
  ORIENT_USE_PATH(GetParam());
  const OrientReference::Golden golden = OrientReference::ReadGolden(OrientReference::CommittedGoldenPath());
  // The golden was made with a fixed weight seed, and LiveStore must have been built from that
  // same seed for the comparison to mean anything.
  ASSERT_EQ(golden.weightSeed, 20260501u) << "LiveStore() must hold the golden's weights";
  const std::vector<float> input = OrientReference::GoldenInput(golden);
  float logits[4];
  ASSERT_EQ(orient_forward(input.data(), logits, LiveStore(), SharedArena().base()), 0);
  // The error is relative to the largest golden magnitude: a worst difference of 0.001 against a
  // largest logit of 4 gives 2.5e-4.
  double worst = 0, largest = 0;
  for (int o = 0; o < 4; ++o) {
    worst = std::max(worst, std::fabs(double(logits[o]) - golden.logits[o]));
    largest = std::max(largest, std::fabs(golden.logits[o]));
  }
  EXPECT_LT(worst / largest, OrientReference::kGoldenLogitTolerance);
  // Computed once and reused on every path, since each path feeds the same golden input.
  static const std::array<float, 4> exact = OrientReference::ForwardExact32(LiveStore(), input.data());
  EXPECT_EQ(CompareBits(logits, exact.data(), 4), "");
  // This is the golden argmax, with ties going to the lower index.
  int goldenClass = 0;
  for (int o = 1; o < 4; ++o) {
    if (golden.logits[o] > golden.logits[goldenClass]) goldenClass = o;
  }
  EXPECT_EQ(orient_decide(0, logits), goldenClass);
}

// All three paths are listed; ORIENT_USE_PATH skips those the machine lacks.
INSTANTIATE_TEST_SUITE_P(Paths, ForwardOnPath,
                         ::testing::Values(orient_isa::sse2, orient_isa::avx2, orient_isa::avx512),
                         [](const ::testing::TestParamInfo<orient_isa>& info) {
                           return std::string(orient_isa_name(info.param));
                         });

// Weights all zero but the classifier's biases: every layer passes zeros on and the logits are the biases.
TEST(Forward, ForcedClassWeightsGiveTheirBiases) {
  // The forced-class store for class 3 must give logits 0, 0, 0, 1.
  const std::vector<uint16_t> halves = MakeForcedClassWeights(3);
  std::vector<float> store(halves.size());
  // The store is converted from half to float in the same way LiveStore converts its weights.
  for (size_t i = 0; i < halves.size(); ++i) store[i] = orient_fp16_to_float(halves[i]);
  float logits[4];
  ASSERT_EQ(orient_forward(SyntheticInput().data(), logits, store.data(), SharedArena().base()), 0);
  EXPECT_EQ(std::vector<float>(logits, logits + 4), (std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f}));
}

// A step that fails ends the pass at once with -1: no later step runs and the logits stay untouched.
int FailingKernel(const float*, float*, const float*, float*) { return 7; }
// Any later kernel that runs sets this flag.
bool g_laterStepRan = false;
int RecordingKernel(const float*, float*, const float*, float*) {
  g_laterStepRan = true;
  return 0;
}

TEST(Forward, AFailingStepEndsThePass) {
  std::vector<orient_step> steps(orient_schedule.begin(), orient_schedule.end());
  // Index 100 is a position in the schedule vector, not a step number; that entry must be a
  // four-argument kernel so it can be replaced.
  ASSERT_NE(steps[100].kernel4, nullptr) << "this entry should take four arguments";
  steps[100].kernel4 = &FailingKernel;
  // Every later four-argument kernel is replaced by one that records that it ran.
  for (size_t i = 101; i < steps.size(); ++i) {
    if (steps[i].kernel4 != nullptr) steps[i].kernel4 = &RecordingKernel;
  }
  float logits[4] = {5, 6, 7, 8};
  // The failing kernel returns 7, but the pass must report -1.
  EXPECT_EQ(orient_forward_steps(steps.data(), steps.size(), SyntheticInput().data(), logits, LiveStore(),
                                 SharedArena().base()),
            -1);
  EXPECT_FALSE(g_laterStepRan);
  EXPECT_EQ(std::vector<float>(logits, logits + 4), (std::vector<float>{5, 6, 7, 8}));
}

// The input copy fills exactly the arena's last 1,769,472 bytes, interleaving the three planes.
TEST(Forward, InputCopyEndsAtTheArenaEnd) {
  Arena& arena = SharedArena();
  arena.Poison(4);
  arena.Snapshot();
  std::vector<float> input(3 * 384 * 384);
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(i);
  orient_place_input(input.data(), arena.base());
  // Only the bytes from orient_input_offset to the arena's end may change.
  EXPECT_EQ(arena.ChangedOutside({{orient_input_offset, kArenaBytes - orient_input_offset}}), "");
  // 3*384*384*4 = 1,769,472 bytes, so orient_input_offset must be 14,239,120 - 1,769,472 =
  // 12,469,648.
  EXPECT_EQ(orient_input_offset + 3u * 384 * 384 * 4, kArenaBytes);
  const float* placed = arena.at(orient_input_offset);
  // Since input[i] == i, values are exact and distinct: plane 2 at y=5, x=7 (index 296,839) must
  // land at interleaved index (5*384+7)*3+2 = 5,783.
  EXPECT_EQ(placed[(5 * 384 + 7) * 3 + 2], input[2 * 384 * 384 + 5 * 384 + 7]);
  // The last pixel of plane 2 must end up as the last float of the arena.
  EXPECT_EQ(placed[3 * 384 * 384 - 1], input.back());
}

// The schedule calls each kernel at the step and positions that its member table states.
TEST(Forward, ScheduleCallsEveryKernelWhereItsTableSays) {
  // Checks the step number, the first argument (input) and the last argument (output) against the
  // member table.
  auto expectCall = [](const char* name, int32_t step, uint32_t input, uint32_t output) {
    const orient_step& s = StepOf(name);
    EXPECT_EQ(s.step, step) << name;
    EXPECT_EQ(s.args[0], input) << name;
    EXPECT_EQ(s.args[s.arg_count - 1], output) << name;
  };
  for (const auto& m : orient_conv3x3_members) expectCall(m.name, m.step, m.input, m.output);
  for (const auto& m : orient_pw_expand_members) expectCall(m.name, m.step, m.input, m.output);
  for (const auto& m : orient_dwconv3x3_members) expectCall(m.name, m.step, m.input, m.output);
  for (const auto& m : orient_se_fold_silu_members) expectCall(m.name, m.step, m.h, m.destination);
  for (const auto& m : orient_se_fold_gate_members) {
    expectCall(m.name, m.step, m.gate, m.destination);
    // The projection is the schedule entry right after the fold-gate step, and it must read
    // projection_input and write into the same destination as the gate.
    const orient_step& project = orient_schedule[&StepOf(m.name) - orient_schedule.data() + 1];
    EXPECT_EQ(project.args[0], m.projection_input) << project.name;
    EXPECT_EQ(project.args[1], m.destination) << project.name;
  }
  EXPECT_EQ(StepOf("fc_1280to4_classifier").step, orient_fc_members[0].step);
  EXPECT_EQ(StepOf("fc_1280to4_classifier").args[0], orient_fc_members[0].input);
  // A shared pooling kernel appears at several steps; its table lists their step numbers with
  // zeros as filler, and the zeros are dropped before comparing.
  for (const auto& m : orient_avgpool_members) {
    std::vector<int32_t> steps;
    for (const orient_step& s : orient_schedule) {
      if (s.name != std::string(m.name)) continue;
      steps.push_back(s.step);
      EXPECT_EQ(s.args[0], m.input) << m.name;
      EXPECT_EQ(s.args[1], m.output) << m.name;
    }
    std::vector<int32_t> listed;
    for (int32_t step : m.steps) {
      if (step != 0) listed.push_back(step);
    }
    EXPECT_EQ(steps, listed) << m.name;
  }
  // Steps run 1 to 261 in order; 260 kernel calls.
  size_t kernels = 0;
  int32_t last = 0;
  for (const orient_step& s : orient_schedule) {
    // Step numbers never fall and rise by at most one between entries, so several entries may
    // share one step number.
    EXPECT_GE(s.step, last);
    EXPECT_LE(s.step, last + 1);
    last = s.step;
    kernels += s.kind == orient_step_kind::kernel;
  }
  EXPECT_EQ(last, 261);
  EXPECT_EQ(kernels, 260u);
}

}  // namespace
