// orient-reference: runs the reference network and prints its logits and stage checksums.
//   orient-reference [--live SEED | --weights FILE] [--image WIDTH HEIGHT SEED]
//                    [--mode exact|textbook|both|none] [--write-input FILE] [--golden FILE]
// --golden takes the weights seed and the image from the golden file (unless given), checks the input checksum
// and compares the Exact32 result with it; the exit status is 0 only when they agree.
// --mode none only prepares the input. --write-input writes the preprocessed input as 3 x 384 x 384
// little-endian floats (what export_golden.py feeds torchvision).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "orientation/preprocess.h"
#include "orientation/weight_store.h"
#include "tests/orientation/reference_golden.h"
#include "tests/orientation/test_images.h"
#include "tools/orient_weight_generator.h"

using namespace OrientReference;

namespace {

// liveGiven and imageGiven separate explicit flags from defaults, so a golden file fills in only
// the values the user left out.
struct Options {
  uint64_t liveSeed = 20260501;
  std::string weightsFile;
  int width = 640;
  int height = 427;
  uint64_t imageSeed = 7;
  bool imageGiven = false;
  bool liveGiven = false;
  std::string mode = "exact";
  std::string inputFile;
  std::string goldenFile;
};

// Exit status 2 marks a usage error.
int Usage() {
  std::fputs(
      "usage: orient-reference [--live SEED | --weights FILE] [--image WIDTH HEIGHT SEED]\n"
      "                        [--mode exact|textbook|both|none] [--write-input FILE] [--golden FILE]\n",
      stderr);
  return 2;
}

bool Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // next() returns the following argument and advances i, or returns nullptr at the end; a flag
    // with no value then falls through to the final else and fails parsing.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* value = nullptr;
    if (arg == "--live" && (value = next())) {
      // strtoull returns 0 when the text is not a number, so an unparsable seed becomes seed 0.
      options->liveSeed = std::strtoull(value, nullptr, 10);
      options->liveGiven = true;
    } else if (arg == "--weights" && (value = next())) {
      options->weightsFile = value;
    } else if (arg == "--image" && i + 3 < argc) {
      options->width = std::atoi(argv[++i]);
      options->height = std::atoi(argv[++i]);
      options->imageSeed = std::strtoull(argv[++i], nullptr, 10);
      options->imageGiven = true;
    } else if (arg == "--mode" && (value = next())) {
      options->mode = value;
    } else if (arg == "--write-input" && (value = next())) {
      options->inputFile = value;
    } else if (arg == "--golden" && (value = next())) {
      options->goldenFile = value;
    } else {
      return false;
    }
  }
  // The mode is validated only after all arguments are parsed; any value other than the four
  // listed ones is a usage error.
  return options->mode == "exact" || options->mode == "textbook" || options->mode == "both" || options->mode == "none";
}

void PrintStats(const char* mode, const std::map<std::string, Stats>& stages) {
  // Stages are printed in the Checkpoints() order, and any checkpoint the run did not record is
  // skipped.
  for (const Checkpoint& checkpoint : Checkpoints()) {
    const auto found = stages.find(checkpoint.name);
    if (found == stages.end()) continue;
    const Stats& s = found->second;
    std::printf("%s %-7s count %9llu  mean %+.6e  deviation %.6e  min %+.6e  max %+.6e  non-finite %llu\n", mode,
                checkpoint.name, static_cast<unsigned long long>(s.count), s.Mean(), s.Deviation(), s.min, s.max,
                static_cast<unsigned long long>(s.nonFinite));
  }
}

template <typename Real>
void PrintLogits(const char* mode, const std::array<Real, 4>& logits) {
  std::printf("%s logits %+.9e %+.9e %+.9e %+.9e\n", mode, double(logits[0]), double(logits[1]), double(logits[2]),
              double(logits[3]));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) return Usage();
  try {
    Golden golden;
    const bool withGolden = !options.goldenFile.empty();
    if (withGolden) {
      golden = ReadGolden(options.goldenFile);
      // Golden values apply only where the matching option was not given on the command line.
      if (!options.liveGiven) options.liveSeed = golden.weightSeed;
      if (!options.imageGiven) {
        options.width = golden.imageWidth;
        options.height = golden.imageHeight;
        options.imageSeed = golden.imageSeed;
      }
    }

    // The weights come from a file or are generated from the seed; the buffer size is given in
    // bytes, two per half-precision value.
    const int loaded = options.weightsFile.empty()
                           ? [&] {
                               const std::vector<uint16_t> weights = MakeLiveWeights(options.liveSeed);
                               return orient_load_weights_buffer(weights.data(), weights.size() * 2);
                             }()
                           : orient_load_weights_file(options.weightsFile.c_str());
    // A load failure exits with status 1 without running the network.
    if (loaded != 0) return 1;

    const std::vector<uint8_t> image = SyntheticImage(options.width, options.height, options.imageSeed);
    std::vector<float> input(3 * 384 * 384);
    orient_preprocess(image.data(), options.width, options.height, input.data());
    Tensor<float> inputTensor(3, 384, 384);
    inputTensor.data = input;
    // The input's sum and sum of squares are printed, so runs can check they fed the same
    // preprocessed input.
    const Stats inputStats = Summarise(inputTensor);
    std::printf("input %dx%d seed %llu: sum %.9e sum_squares %.9e\n", options.width, options.height,
                static_cast<unsigned long long>(options.imageSeed), inputStats.sum, inputStats.sumSquares);

    if (!options.inputFile.empty()) {
      std::ofstream file(PathFromUtf8(options.inputFile), std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * sizeof(float)));
      file.close();
      // The stream is checked after close(), so a failure while writing or flushing is reported.
      if (!file) {
        std::fprintf(stderr, "orient-reference: cannot write %s\n", options.inputFile.c_str());
        return 1;
      }
    }

    const float* store = orient_weight_data();
    int status = 0;
    // A golden file forces the Exact32 run even when --mode is textbook or none.
    if (options.mode == "exact" || options.mode == "both" || withGolden) {
      std::map<std::string, Stats> stages;
      const std::array<float, 4> logits = ForwardExact32(store, input.data(), RecordCheckpoints<float>(&stages));
      PrintLogits("exact32", logits);
      PrintStats("exact32", stages);
      if (withGolden) {
        // The input checksum is compared as a single stage named "input"; only the stageError of
        // that comparison is used.
        const Agreement inputAgreement = Compare({}, {{"input", inputStats}}, {1, 1, 1, 1}, {{"input", golden.input}});
        const Agreement agreement =
            Compare({logits[0], logits[1], logits[2], logits[3]}, stages, golden.logits, golden.stages);
        std::printf("golden logits  %+.9e %+.9e %+.9e %+.9e\n", golden.logits[0], golden.logits[1], golden.logits[2],
                    golden.logits[3]);
        std::printf(
            "golden: input error %.3e, logit error %.3e (tolerance %.1e), stage error %.3e at %s (tolerance %.1e)\n",
            inputAgreement.stageError, agreement.logitError, kGoldenLogitTolerance, agreement.stageError,
            agreement.worstStage.c_str(), kGoldenStageTolerance);
        // A match requires the input within 1e-9 and both the logits and the stages within the
        // golden tolerances; otherwise the exit status is 1.
        const bool match = inputAgreement.stageError < 1e-9 && agreement.logitError < kGoldenLogitTolerance &&
                           agreement.stageError < kGoldenStageTolerance;
        std::printf("golden: %s\n", match ? "match" : "MISMATCH");
        status = match ? 0 : 1;
      }
    }
    if (options.mode == "textbook" || options.mode == "both") {
      std::map<std::string, Stats> stages;
      // The textbook run works in double precision and is only printed, never compared.
      const std::array<double, 4> logits = ForwardTextbook64(store, input.data(), RecordCheckpoints<double>(&stages));
      PrintLogits("textbook64", logits);
      PrintStats("textbook64", stages);
    }
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orient-reference: %s\n", e.what());
    return 1;
  }
}
