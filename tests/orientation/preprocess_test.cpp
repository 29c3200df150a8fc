/*
 * Tests the resampling and normalisation done by orient_preprocess, which maps an image of any
 * size onto a 416 grid and keeps a 384 square starting 16 samples in. Build copies the span and
 * weight arrays that orient_build_resample_table allocates into vectors and frees them. Preprocess
 * runs the whole frame into a 3 x 384 x 384 planar float buffer. The tests check exact taps for
 * chosen sizes, bounds and unit sums for every size up to 2000, whole frames with known answers,
 * and agreement with Pillow run as an external Python script.
 */
#include "orientation/preprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/orientation/test_images.h"

namespace {

constexpr int kSide = 384;
constexpr size_t kPlane = size_t(kSide) * kSide;
// Per-channel mean and deviation, applied after scaling a byte to 0..1.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kDeviation[3] = {0.229f, 0.224f, 0.225f};

// Reference normalisation for one byte value. For example 128 in channel 0 gives (0.50196 - 0.485)
// / 0.229, about 0.0741.
float Normalised(float value255, int channel) { return ((value255 / 255.0f) - kMean[channel]) / kDeviation[channel]; }

// Holds one span per output sample and a flat weight array of kSide rows with taps entries each.
// row(i) points at the taps of output i.
struct Table {
  std::vector<orient_resample_span> spans;
  std::vector<float> weights;
  int taps = 0;
  const float* row(int i) const { return weights.data() + size_t(i) * size_t(taps); }
};

Table Build(int inSize) {
  orient_resample_span* spans = nullptr;
  float* weights = nullptr;
  int32_t taps = 0;
  Table table;
  // The arguments are the input size, the 416 grid, the 16-sample offset and the 384 outputs. On
  // failure the table stays empty with taps 0, so the callers' first assertion on taps fails.
  if (orient_build_resample_table(inSize, 416, 16, kSide, &spans, &weights, &taps) != 0) return table;
  table.taps = taps;
  // The call owns nothing after this point: both arrays are copied and then released with
  // std::free.
  table.spans.assign(spans, spans + kSide);
  table.weights.assign(weights, weights + size_t(kSide) * size_t(taps));
  std::free(spans);
  std::free(weights);
  return table;
}

std::vector<float> Preprocess(const std::vector<uint8_t>& image, int width, int height) {
  // Pre-filled with -99 so any sample the call fails to write breaks every comparison.
  std::vector<float> out(3 * kPlane, -99.0f);
  orient_preprocess(image.data(), width, height, out.data());
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Filter tables

struct SampleCase {
  const char* name;
  int inSize;
  int taps;
  int output;  // output sample checked
  // Expected index of the first input the sample reads.
  int first;
  std::vector<float> weights;  // its taps, exactly
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class ResampleTable : public ::testing::TestWithParam<SampleCase> {};

// Checks the tap count, the span's start and length, and every weight compared for exact float
// equality.
TEST_P(ResampleTable, GivesTheListedTaps) {
  const SampleCase& c = GetParam();
  const Table table = Build(c.inSize);
  ASSERT_EQ(table.taps, c.taps);
  const orient_resample_span span = table.spans[size_t(c.output)];
  EXPECT_EQ(span.first, c.first);
  ASSERT_EQ(span.count, int(c.weights.size()));
  for (int k = 0; k < table.taps; ++k) {
    // Slots past span.count must be exactly zero.
    EXPECT_EQ(table.row(c.output)[k], k < span.count ? c.weights[size_t(k)] : 0.0f) << "tap " << k;
  }
}

// The tap count is 2 * ceil(max(1, inSize / 416)) + 1. So 832 gives 2 * 2 + 1 = 5, while 208, 10
// and 0 all give 3. With inSize 0 every span is empty and every weight is zero.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResampleTable,
    ::testing::Values(
        // 416: centre crop, input 16 + i with weight 1 and its right neighbour with weight 0.
        SampleCase{"Same416First", 416, 3, 0, 16, {1.0f, 0.0f}},
        SampleCase{"Same416Last", 416, 3, 383, 399, {1.0f, 0.0f}},
        // 832: raw tent weights 1/4, 3/4, 3/4, 1/4, renormalised.
        SampleCase{"Double832", 832, 5, 100, 231, {0.125f, 0.375f, 0.375f, 0.125f}},
        // 208: linear interpolation between inputs 7 and 8 (centre 8.25).
        SampleCase{"Half208", 208, 3, 0, 7, {0.25f, 0.75f}},
        // 10: the first and last outputs lose their outside tap; the remaining one carries weight 1.
        SampleCase{"Tiny10First", 10, 3, 0, 0, {1.0f}}, SampleCase{"Tiny10Last", 10, 3, 383, 9, {1.0f}},
        SampleCase{"Empty0", 0, 3, 200, 0, {}}),
    [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

// Every size from 1 to 2000 and some large ones: taps inside the image, within the row, summing to one.
TEST(ResampleTableAllSizes, RowsAreNormalisedAndInside) {
  std::vector<int> sizes;
  for (int n = 1; n <= 2000; ++n) sizes.push_back(n);
  for (int n : {4095, 6000, 9999, 24000}) sizes.push_back(n);
  for (int inSize : sizes) {
    const Table table = Build(inSize);
    // For example, 4095 / 416 is about 9.84, which rounds up to 10, giving 21 taps.
    ASSERT_EQ(table.taps, 2 * int(std::ceil(std::max(1.0, inSize / 416.0))) + 1) << inSize;
    for (int i = 0; i < kSide; ++i) {
      const orient_resample_span span = table.spans[size_t(i)];
      ASSERT_GE(span.first, 0);
      // Even the smallest inputs, where the outer taps fall outside, keep at least one tap per
      // output.
      ASSERT_GE(span.count, 1) << inSize << " sample " << i;
      // No span reads past the last input pixel.
      ASSERT_LE(span.first + span.count, inSize);
      ASSERT_LE(span.count, table.taps);
      double sum = 0;
      for (int k = 0; k < table.taps; ++k) {
        if (k >= span.count) {
          // Zero padding makes a sum over all taps equal a sum over the span alone.
          ASSERT_EQ(table.row(i)[k], 0.0f);
        }
        sum += table.row(i)[k];
      }
      // The sum is taken in double, so the 1e-5 tolerance only has to absorb the float rounding of
      // the stored weights.
      ASSERT_NEAR(sum, 1.0, 1e-5) << inSize << " sample " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Whole frames

TEST(Preprocess, An416ImageGivesItsCentreCrop) {
  // With a 416 input, each output reads exactly one source pixel at weight 1, so the result must
  // equal the cropped source bit for bit.
  const std::vector<uint8_t> image = NoiseImage(416, 416, 11);
  const std::vector<float> out = Preprocess(image, 416, 416);
  for (int c = 0; c < 3; ++c) {
    for (int v = 0; v < kSide; ++v) {
      for (int x = 0; x < kSide; ++x) {
        // The source is interleaved 3 bytes per pixel, shifted 16 rows and 16 columns. The output
        // is planar.
        const float source = image[((size_t(v) + 16) * 416 + size_t(x) + 16) * 3 + size_t(c)];
        ASSERT_EQ(out[size_t(c) * kPlane + size_t(v) * kSide + size_t(x)], Normalised(source, c))
            << "channel " << c << " row " << v << " column " << x;
      }
    }
  }
}

struct GreyCase {
  const char* name;
  int width;
  int height;
  uint8_t value;
};

void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.name; }

class UniformGrey : public ::testing::TestWithParam<GreyCase> {};

// Every weight row sums to one, so a flat image must give the normalised value everywhere, within
// float rounding (4e-6).
TEST_P(UniformGrey, GivesTheNormalisedConstants) {
  const GreyCase& c = GetParam();
  const std::vector<uint8_t> image(size_t(c.width) * c.height * 3, c.value);
  const std::vector<float> out = Preprocess(image, c.width, c.height);
  for (int channel = 0; channel < 3; ++channel) {
    const double expected = ((c.value / 255.0) - kMean[channel]) / kDeviation[channel];
    for (size_t i = 0; i < kPlane; ++i) {
      ASSERT_NEAR(out[size_t(channel) * kPlane + i], expected, 4e-6) << "channel " << channel << " sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UniformGrey,
                         ::testing::Values(GreyCase{"Square416", 416, 416, 128}, GreyCase{"Landscape", 1000, 600, 77},
                                           GreyCase{"SmallOdd", 37, 53, 255}, GreyCase{"Black", 300, 2000, 0},
                                           GreyCase{"WidthZero", 0, 100, 0}, GreyCase{"HeightZero", 100, 0, 0}),
                         [](const ::testing::TestParamInfo<GreyCase>& info) { return std::string(info.param.name); });

// An empty row of taps sums to 0, so each channel holds (0 - mean) / deviation. For channel 0 that
// is -0.485 / 0.229, about -2.118.
TEST(Preprocess, WidthZeroHasNoTapsSoEverySampleIsTheNormalisedZero) {
  const std::vector<float> out = Preprocess({}, 0, 50);
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < kPlane; ++i) ASSERT_EQ(out[size_t(c) * kPlane + i], (0.0f - kMean[c]) / kDeviation[c]);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Pillow's float resize with a crop box computes the same resampling in double precision: any size agrees within
// a small fraction of one 8-bit step.

struct PillowCase {
  const char* name;
  int width;
  int height;
};

void PrintTo(const PillowCase& c, std::ostream* os) { *os << c.name; }

class AgainstPillow : public ::testing::TestWithParam<PillowCase> {};

TEST_P(AgainstPillow, AgreesWithinAFiftiethOfAStep) {
#ifdef _WIN32
  GTEST_SKIP() << "Pillow oracle runs in the native tree";
#else
  const PillowCase& c = GetParam();
  // The script folder comes from the environment, and the test fails outright when it is unset.
  const char* scripts = std::getenv("ORIENT_TEST_SCRIPTS");
  ASSERT_NE(scripts, nullptr) << "ORIENT_TEST_SCRIPTS not set";
  // The seed is derived from the size, so each case uses different noise. For example, 640x427
  // gives 640 * 7919 + 427 = 5068587.
  const std::vector<uint8_t> image = NoiseImage(c.width, c.height, uint64_t(c.width) * 7919 + uint64_t(c.height));
  // The files are named after the case in the working directory, so cases do not overwrite each
  // other.
  const std::string ppm = std::string("pillow_") + c.name + ".ppm";
  const std::string result = std::string("pillow_") + c.name + ".f32";
  {
    // A binary PPM (P6, maxval 255) whose body is the same interleaved bytes. The inner scope
    // closes the file before the script reads it.
    std::ofstream file(ppm, std::ios::binary);
    file << "P6\n" << c.width << " " << c.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  // Debian's interpreter, which has python3-pil and python3-numpy (scripts/install-packages.sh).
  const std::string command = "/usr/bin/python3 " + std::string(scripts) + "/pillow_resize.py " + ppm + " " + result;
  // std::system returns 0 only when the shell command exits successfully.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<float> pillow(3 * kPlane);
  {
    std::ifstream file(result, std::ios::binary);
    // Reads exactly 3 x 384 x 384 floats in native byte order. The gcount check rejects a short
    // result file.
    file.read(reinterpret_cast<char*>(pillow.data()), std::streamsize(pillow.size() * sizeof(float)));
    ASSERT_EQ(size_t(file.gcount()), pillow.size() * sizeof(float));
  }
  std::remove(ppm.c_str());
  std::remove(result.c_str());

  const std::vector<float> out = Preprocess(image, c.width, c.height);
  double worst = 0;
  for (int channel = 0; channel < 3; ++channel) {
    for (size_t i = 0; i < kPlane; ++i) {
      // Undoes the normalisation to return to the 0-255 scale, so the difference is measured in
      // 8-bit steps like Pillow's output.
      const double ours = (double(out[size_t(channel) * kPlane + i]) * kDeviation[channel] + kMean[channel]) * 255.0;
      worst = std::max(worst, std::fabs(ours - pillow[size_t(channel) * kPlane + i]));
    }
  }
  // Our centres are single precision: at 640 pixels a centre is off by up to 6e-5 of a pixel, which on noise of
  // full contrast moves a sample by about 0.014 (the worst seen here); a half-pixel slip would cost tens of steps.
  EXPECT_LT(worst, 0.02) << "largest difference on the 0-255 scale";
#endif
}

// The cases cover downscaling, enlargement (50x30 and 7x5), sizes just off 416, and very unequal
// aspect ratios.
INSTANTIATE_TEST_SUITE_P(Sizes, AgainstPillow,
                         ::testing::Values(PillowCase{"Landscape640x427", 640, 427},
                                           PillowCase{"Large3000x2000", 3000, 2000},
                                           PillowCase{"TallNarrow100x517", 100, 517},
                                           PillowCase{"NearlySquare417x415", 417, 415},
                                           PillowCase{"Enlarged50x30", 50, 30}, PillowCase{"Tiny7x5", 7, 5}),
                         [](const ::testing::TestParamInfo<PillowCase>& info) { return std::string(info.param.name); });

}  // namespace
