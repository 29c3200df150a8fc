// The committed golden of the reference network: logits and stage checksums of the public EfficientNetV2-S
// (torchvision, batch normalisation as identity, four classes) on generated weights and a generated image, made by
// export_golden.py. The one oracle of the network that is independent of our own reading of it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/orientation/reference_network.h"

namespace OrientReference {

struct Golden {
  uint64_t weightSeed = 0;  // orient-weights live <seed>
  int imageWidth = 0;       // SyntheticImage(width, height, seed), then orient_preprocess
  int imageHeight = 0;
  uint64_t imageSeed = 0;
  Stats input;  // checksum of the preprocessed input the golden was made from
  std::array<double, 4> logits{};
  std::map<std::string, Stats> stages;  // by Checkpoint::name
};

// Throws std::runtime_error on a missing or malformed file.
Golden ReadGolden(const std::string& path);

// The committed golden file, found through ORIENT_TEST_SCRIPTS (this test folder, set by the build).
std::string CommittedGoldenPath();

// The preprocessed input tensor (3 x 384 x 384 planar floats) of the golden's image.
std::vector<float> GoldenInput(const Golden& golden);

// Records Summarise() of every checkpoint under its short name.
template <typename Real>
Observer<Real> RecordCheckpoints(std::map<std::string, Stats>* stages);

// Relative distance of two results: largest logit difference over the largest golden logit magnitude, and for
// each stage the relative differences of its absolute sum and sum of squares.
struct Agreement {
  double logitError = 0;
  double stageError = 0;
  std::string worstStage;
};
Agreement Compare(const std::array<double, 4>& logits, const std::map<std::string, Stats>& stages,
                  const std::array<double, 4>& expectedLogits, const std::map<std::string, Stats>& expectedStages);

// Exact32 against the torchvision golden. Calibrated on the committed golden, where the distance is 1.5e-6 for the
// logits and 1.3e-6 for the worst stage (torch sums in other orders and blocks): about seven times that. A misread
// layout or a wrong fold moves them by orders of magnitude more.
inline constexpr double kGoldenLogitTolerance = 1e-5;
inline constexpr double kGoldenStageTolerance = 1e-5;

}  // namespace OrientReference
