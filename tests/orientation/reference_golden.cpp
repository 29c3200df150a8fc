/*
 * Bridges the committed golden file and the reference network. ReadGolden parses the JSON into a
 * Golden, and GoldenInput regenerates its image and preprocesses it into the input tensor.
 * RecordCheckpoints builds an observer that fills a stage map keyed by short checkpoint names
 * during a forward pass. Compare then measures that run's logits and stages against the golden's.
 */
#include "tests/orientation/reference_golden.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/path_text.h"
#include "orientation/preprocess.h"
#include "tests/orientation/test_images.h"

namespace OrientReference {
namespace {

// All six keys are required. A missing key or a wrong type throws a json exception, which
// ReadGolden turns into std::runtime_error.
Stats ReadStats(const nlohmann::json& node) {
  Stats stats;
  stats.count = node.at("count").get<uint64_t>();
  stats.sum = node.at("sum").get<double>();
  stats.sumAbs = node.at("sum_abs").get<double>();
  stats.sumSquares = node.at("sum_squares").get<double>();
  stats.min = node.at("min").get<double>();
  stats.max = node.at("max").get<double>();
  return stats;
}

double Relative(double value, double expected) {
  // The 1e-30 floor avoids division by zero. A zero expected value then turns any nonzero result
  // into a huge error.
  return std::fabs(value - expected) / std::max(std::fabs(expected), 1e-30);
}

}  // namespace

std::string CommittedGoldenPath() {
  const char* dir = std::getenv("ORIENT_TEST_SCRIPTS");
  // When the variable is unset the path becomes "/data/orient_golden.json" from the root.
  return std::string(dir != nullptr ? dir : "") + "/data/orient_golden.json";
}

Golden ReadGolden(const std::string& path) {
  std::ifstream file(PathFromUtf8(path));
  if (!file) throw std::runtime_error("Cannot open golden file: " + path);
  try {
    const nlohmann::json root = nlohmann::json::parse(file);
    Golden golden;
    golden.weightSeed = root.at("weights").at("seed").get<uint64_t>();
    const nlohmann::json& input = root.at("input");
    golden.imageWidth = input.at("width").get<int>();
    golden.imageHeight = input.at("height").get<int>();
    golden.imageSeed = input.at("seed").get<uint64_t>();
    golden.input = ReadStats(input.at("tensor"));
    const nlohmann::json& logits = root.at("logits");
    // Any count other than four is rejected. This runtime_error is not a json exception, so it
    // passes through the catch below unchanged.
    if (logits.size() != 4) throw std::runtime_error("logits must hold 4 values");
    for (size_t o = 0; o < 4; ++o) golden.logits[o] = logits.at(o).get<double>();
    // Every stage key in the file is kept, whether or not it names a checkpoint.
    for (const auto& [name, node] : root.at("stages").items()) golden.stages[name] = ReadStats(node);
    return golden;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("Bad golden file: " + path + ": " + e.what());
  }
}

std::vector<float> GoldenInput(const Golden& golden) {
  const std::vector<uint8_t> image = SyntheticImage(golden.imageWidth, golden.imageHeight, golden.imageSeed);
  std::vector<float> input(3 * 384 * 384);
  // orient_preprocess fills the 3 x 384 x 384 planar buffer sized just above.
  orient_preprocess(image.data(), golden.imageWidth, golden.imageHeight, input.data());
  return input;
}

template <typename Real>
Observer<Real> RecordCheckpoints(std::map<std::string, Stats>* stages) {
  // The lambda holds the map pointer, so the map must outlive the observer. A matching emission is
  // stored under the short name, for example "stage6_b15" as "stage6", and a repeat overwrites it.
  return [stages](const std::string& name, const Tensor<Real>& value) {
    for (const Checkpoint& checkpoint : Checkpoints()) {
      if (name == checkpoint.observed) (*stages)[checkpoint.name] = Summarise(value);
    }
  };
}
template Observer<float> RecordCheckpoints(std::map<std::string, Stats>*);
template Observer<double> RecordCheckpoints(std::map<std::string, Stats>*);

Agreement Compare(const std::array<double, 4>& logits, const std::map<std::string, Stats>& stages,
                  const std::array<double, 4>& expectedLogits, const std::map<std::string, Stats>& expectedStages) {
  Agreement agreement;
  double scale = 0;
  // The logit error is relative to the largest golden logit magnitude, not per logit.
  for (double v : expectedLogits) scale = std::max(scale, std::fabs(v));
  for (size_t o = 0; o < 4; ++o) {
    agreement.logitError = std::max(agreement.logitError, std::fabs(logits[o] - expectedLogits[o]) / scale);
  }
  if (!std::isfinite(agreement.logitError)) agreement.logitError = INFINITY;
  for (const auto& [name, expected] : expectedStages) {
    const auto found = stages.find(name);
    double error = INFINITY;
    // A missing stage, a different element count, or any non-finite value leaves the error
    // infinite.
    if (found != stages.end() && found->second.count == expected.count && found->second.nonFinite == 0) {
      error = std::max(Relative(found->second.sumAbs, expected.sumAbs),
                       Relative(found->second.sumSquares, expected.sumSquares));
    }
    // The negated comparison lets an infinite or NaN error become the worst. On ties the earlier
    // name in map order stays. Stages recorded but absent from the golden are ignored.
    if (!(error <= agreement.stageError)) {
      agreement.stageError = error;
      agreement.worstStage = name;
    }
  }
  return agreement;
}

}  // namespace OrientReference
