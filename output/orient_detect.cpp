#include "output/orient_detect.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "orientation/classifier.h"
#include "output/save_pipeline.h"

namespace OrientDetect {

namespace {

Classifier& TestClassifier() {
  static Classifier classifier;
  return classifier;
}

// Each save worker classifies in its own arena (orient_detect keeps one per thread) over the shared, read-only
// weights: no turn to wait for, and the same logits whichever worker takes a frame.
int Classify(const uint8_t* rgb, int32_t width, int32_t height) {
  const Classifier& scripted = TestClassifier();
  return scripted ? scripted(rgb, width, height) : orient_detect(rgb, width, height);
}

}  // namespace

void SetClassifierForTest(Classifier classifier) { TestClassifier() = std::move(classifier); }

}  // namespace OrientDetect

namespace SavePipeline {

namespace {

using OrientDetect::OrientResult;

// Tiles of the quarter turn: a block of source rows and columns stays in cache while it is transposed.
constexpr int32_t kTurnBlock = 64;

// Source column for each output position along one axis, with the mirroring applied.
std::vector<int32_t> Positions(int32_t count, bool reversed) {
  std::vector<int32_t> positions(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) positions[static_cast<size_t>(i)] = reversed ? count - 1 - i : i;
  return positions;
}

int64_t TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

OrientationOutcome DetectOrientation(const uint16_t* planes, int32_t width, int32_t height, bool flipV, bool flipH,
                                     FrameBuffers& buffers) {
  const int64_t planeSize = int64_t{width} * height;
  int classIndex = 0;
  int64_t elapsed = 0;
  {
    // The classifier sees the frame mirrored exactly as it would be written, one high byte per sample.
    uint8_t* const input = buffers.ClassifierInput(static_cast<size_t>(planeSize) * 3);
    uint8_t* out = input;
    for (int32_t y = 0; y < height; ++y) {
      const int64_t row = int64_t{flipV ? height - 1 - y : y} * width;
      const uint16_t* r = planes + row;
      const uint16_t* g = r + planeSize;
      const uint16_t* b = g + planeSize;
      for (int32_t x = 0; x < width; ++x, out += 3) {
        const int32_t sx = flipH ? width - 1 - x : x;
        out[0] = static_cast<uint8_t>(r[sx] >> 8);
        out[1] = static_cast<uint8_t>(g[sx] >> 8);
        out[2] = static_cast<uint8_t>(b[sx] >> 8);
      }
    }
    const int64_t start = TickMs();
    classIndex = OrientDetect::Classify(input, width, height);
    elapsed = TickMs() - start;
  }
  std::string name;
  switch (classIndex) {
    case 0: name = "no-rotate"; break;
    case 1: name = "rotate-90"; break;
    case 2: name = "rotate-180"; break;
    case 3: name = "rotate-270"; break;
    default: name = "?" + std::to_string(classIndex); break;
  }
  Log("[SAVE] Orient (" + std::to_string(width) + "x" + std::to_string(height) + "): " + name + " in " +
      std::to_string(elapsed) + "ms");

  OrientationOutcome outcome;
  outcome.Width = width;
  outcome.Height = height;
  outcome.FlipVertical = flipV;
  outcome.FlipHorizontal = flipH;
  if (classIndex == 2) {
    // Inverting both mirrors turns the written image by a half turn; no pixel moves.
    outcome.Orientation = OrientResult::Orient180;
    outcome.FlipVertical = !flipV;
    outcome.FlipHorizontal = !flipH;
    return outcome;
  }
  if (classIndex != 1 && classIndex != 3) return outcome;  // upright, or a class the network cannot give

  // T is height wide and width tall. Its row X shows source column a(X), its column Y source row b(Y), each
  // mirrored as the frame would have been written; T then needs no mirroring of its own.
  const bool clockwise = classIndex == 1;
  const std::vector<int32_t> sourceColumn = Positions(width, !clockwise != flipH);
  const std::vector<int32_t> sourceRow = Positions(height, clockwise != flipV);
  PlanarFrame& turned = buffers.spare;
  turned.Reshape(height, width);
  for (int p = 0; p < 3; ++p) {
    const uint16_t* source = planes + p * planeSize;
    uint16_t* target = turned.data() + p * planeSize;
    for (int32_t x0 = 0; x0 < width; x0 += kTurnBlock) {
      const int32_t x1 = std::min(width, x0 + kTurnBlock);
      for (int32_t y0 = 0; y0 < height; y0 += kTurnBlock) {
        const int32_t y1 = std::min(height, y0 + kTurnBlock);
        for (int32_t X = x0; X < x1; ++X) {
          const uint16_t* column = source + sourceColumn[static_cast<size_t>(X)];
          uint16_t* row = target + int64_t{X} * height;
          for (int32_t Y = y0; Y < y1; ++Y) row[Y] = column[int64_t{sourceRow[static_cast<size_t>(Y)]} * width];
        }
      }
    }
  }
  outcome.Turned = true;
  outcome.Width = height;
  outcome.Height = width;
  outcome.Orientation = clockwise ? OrientResult::Orient90 : OrientResult::Orient270;
  outcome.FlipVertical = false;
  outcome.FlipHorizontal = false;
  return outcome;
}

}  // namespace SavePipeline
