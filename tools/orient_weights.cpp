// orient-weights: writes test weights files for the orientation classifier and prints the tensor layout.
//   orient-weights live SEED OUT       seeded random weights that keep the network alive
//   orient-weights forced CLASS OUT    all zero but the classifier biases: the answer is CLASS for every image
//   orient-weights size BYTES OUT      a file of exactly BYTES bytes, for the loaders' size checks
//   orient-weights layout              the tensor table as JSON (name, layout code, shape, offset)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orientation/weight_layout.h"
#include "tools/orient_weight_generator.h"

namespace {

int Usage() {
  std::fputs("usage: orient-weights live SEED OUT | forced CLASS OUT | size BYTES OUT | layout\n", stderr);
  return 2;
}

bool ParseUnsigned(const char* text, uint64_t* value) {
  char* end = nullptr;
  *value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' && text[0] != '-';
}

void PrintLayout() {
  std::printf("[\n");
  for (size_t t = 0; t < orient_tensor_count; ++t) {
    const orient_tensor& tensor = orient_tensors[t];
    std::printf(
        "  {\"name\": \"%.*s\", \"layout\": \"%c\", \"out\": %d, \"in\": %d, \"kernel\": %d, \"offset\": %zu}%s\n",
        int(tensor.name.size()), tensor.name.data(), char(tensor.layout), tensor.out_channels, tensor.in_channels,
        tensor.kernel, orient_tensor_offset(t), t + 1 < orient_tensor_count ? "," : "");
  }
  std::printf("]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "layout") {
    PrintLayout();
    return 0;
  }
  uint64_t number = 0;
  if (argc != 4 || !ParseUnsigned(argv[2], &number)) return Usage();
  const std::string mode = argv[1];
  const std::string out = argv[3];
  bool written = false;
  if (mode == "live") {
    written = WriteWeightsFile(out, MakeLiveWeights(number));
  } else if (mode == "forced" && number < 4) {
    written = WriteWeightsFile(out, MakeForcedClassWeights(int(number)));
  } else if (mode == "size") {
    written = WriteSizedFile(out, number);
  } else {
    return Usage();
  }
  if (!written) {
    std::fprintf(stderr, "orient-weights: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
