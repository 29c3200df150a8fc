/*
 * Checks the half-to-single conversion and the weight store's loading rules. The conversion is
 * compared bit for bit against a table of listed patterns, an arithmetic decoder over all 65,536
 * halves, and numpy when python3 is present. Each loading scenario is a function that runs in its
 * own child process through EXPECT_EXIT. It reports a broken check by writing to standard error
 * and exiting 1. The parent compares that child's whole standard error with the case's expected
 * messages. Scenarios read and write the process-wide store only through its load, flag, count and
 * data calls.
 */
#include "orientation/weight_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "tests/support/console_capture.h"
#include "tools/orient_weight_generator.h"

namespace {

// The number of weights the store needs, matching the "struct needs" count in the refusal
// messages.
constexpr size_t kValues = 20105676;
constexpr size_t kBytes = 2 * kValues;  // 40,211,352

// ---------------------------------------------------------------------------------------------------------------
// Half to single conversion

struct HalfCase {
  const char* name;
  // The 16-bit half pattern fed to the converter.
  uint16_t half;
  // The single-precision bits expected back.
  uint32_t bits;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.name; }

class HalfToFloat : public ::testing::TestWithParam<HalfCase> {};

TEST_P(HalfToFloat, GivesTheExactBits) {
  // Comparing bits checks negative zero and NaN payloads, which a float comparison would not.
  EXPECT_EQ(std::bit_cast<uint32_t>(orient_fp16_to_float(GetParam().half)), GetParam().bits);
}

// The NaN cases show the payload kept in place. 0x7C01 has mantissa 1, which moves up 13 bits to
// 0x2000 under an all-ones exponent, giving 0x7F802000 without the quiet bit. For 0xFD55, mantissa
// 0x155 becomes 0x2AA000 under the sign and exponent, giving 0xFFAAA000.
INSTANTIATE_TEST_SUITE_P(
    ListedValues, HalfToFloat,
    ::testing::Values(HalfCase{"One", 0x3C00, 0x3F800000}, HalfCase{"NegativeZero", 0x8000, 0x80000000},
                      HalfCase{"SmallestSubnormal", 0x0001, std::bit_cast<uint32_t>(0x1p-24f)},
                      HalfCase{"LargestSubnormal", 0x03FF, std::bit_cast<uint32_t>(1023 * 0x1p-24f)},
                      HalfCase{"SmallestNormal", 0x0400, std::bit_cast<uint32_t>(0x1p-14f)},
                      HalfCase{"Largest", 0x7BFF, std::bit_cast<uint32_t>(65504.0f)},
                      HalfCase{"PlusInfinity", 0x7C00, 0x7F800000}, HalfCase{"MinusInfinity", 0xFC00, 0xFF800000},
                      HalfCase{"QuietNaN", 0x7E00, 0x7FC00000},
                      HalfCase{"SignallingNaNKeepsItsPayload", 0x7C01, 0x7F802000},
                      HalfCase{"NegativeSignallingNaN", 0xFD55, 0xFFAAA000}),
    [](const ::testing::TestParamInfo<HalfCase>& info) { return std::string(info.param.name); });

// Every pattern against a decoder built from arithmetic instead of bit moves: sign x mantissa x 2^exponent.
TEST(HalfToFloatAllPatterns, AgreeWithArithmeticDecoding) {
  for (uint32_t h = 0; h < 65536; ++h) {
    // A half has 5 exponent bits and 10 mantissa bits.
    const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    const float actual = orient_fp16_to_float(uint16_t(h));
    // Exponent 31 is infinity or NaN: the sign moves to bit 31, the exponent becomes all ones and
    // the mantissa moves up 13 bits.
    if (exponent == 31) {
      ASSERT_EQ(std::bit_cast<uint32_t>(actual), ((h & 0x8000u) << 16) | 0x7F800000u | (mantissa << 13)) << h;
      continue;
    }
    // Subnormals are mantissa × 2^-24; normals put back the implicit 1024. For example, 0x3C00 has
    // exponent 15 and mantissa 0, giving 1024 × 2^-10 = 1.
    const double value = exponent == 0 ? sign * std::ldexp(double(mantissa), -24)
                                       : sign * std::ldexp(double(mantissa + 1024), int(exponent) - 25);
    // Every finite half fits exactly in a single, so float(value) has no rounding to disagree
    // about.
    ASSERT_EQ(std::bit_cast<uint32_t>(actual), std::bit_cast<uint32_t>(float(value))) << h;
  }
}

// numpy widens half to single by the same bit rule (unlike the F16C instruction, which quiets signalling NaNs), so
// it checks all 65,536 patterns bit for bit, NaN payloads included.
TEST(HalfToFloatAllPatterns, AgreeWithNumpy) {
#ifdef _WIN32
  GTEST_SKIP() << "numpy oracle runs in the native tree";
#else
  // Debian's interpreter, which has python3-numpy (scripts/install-packages.sh).
  const std::string command = std::string("/usr/bin/python3") +
                              " -c \"import sys, numpy as np; sys.stdout.buffer.write(np.arange(65536, "
                              "dtype='<u2').view('<f2').astype('<f4').tobytes())\"";
  // Reads the 65,536 singles numpy writes as raw little-endian bytes on standard output.
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<uint32_t> expected(65536);
  const size_t got = std::fread(expected.data(), sizeof(uint32_t), expected.size(), pipe);
  const int status = pclose(pipe);
  // The test skips only when nothing was read and the interpreter failed. A short read from a
  // successful run still fails on the next line.
  if (got == 0 && status != 0) GTEST_SKIP() << "python3-numpy not available: " << command;
  ASSERT_EQ(got, expected.size());
  for (uint32_t h = 0; h < 65536; ++h) {
    ASSERT_EQ(std::bit_cast<uint32_t>(orient_fp16_to_float(uint16_t(h))), expected[h]) << "half 0x" << std::hex << h;
  }
#endif
}

// ---------------------------------------------------------------------------------------------------------------
// Loading. The store is load-once per process, so every scenario runs in a child process of its own (a death test
// that exits 0 when all its checks held) and the parent never loads.

// A weights image holding every half pattern many times over (NaNs and infinities included).
std::vector<uint16_t> PatternWeights(size_t bytes, uint16_t salt) {
  // Rounds an odd byte count up, so kBytes + 1 gives kValues + 1 values and the trailing byte has
  // data behind it.
  std::vector<uint16_t> values((bytes + 1) / 2);
  // 40503 is odd and so invertible modulo 65536. Each run of 65,536 consecutive indices therefore
  // covers every half pattern once, about 306 times over kValues. The salt shifts the sequence so
  // different loads hold different data.
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint16_t(uint32_t(i) * 40503u + salt);
  return values;
}

[[noreturn]] void Fail(const std::string& what) {
  // The message goes to standard error, so a failed check also breaks the exact message comparison
  // in the parent.
  std::fputs(("CHECK FAILED: " + what + "\n").c_str(), stderr);
  // Exit code 1 makes EXPECT_EXIT, which wants 0, fail.
  std::exit(1);
}

void Require(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

void RequireStoreHolds(const std::vector<uint16_t>& values) {
  // A successful load sets the flag to 1.
  Require(orient_is_loaded() == 1, "flag set");
  Require(orient_weight_count() == kValues, "count");
  const float* store = orient_weight_data();
  for (size_t i = 0; i < kValues; ++i) {
    // Each stored value must be the bitwise conversion of its source half, so the load must use
    // the same conversion the earlier tests checked.
    if (std::bit_cast<uint32_t>(store[i]) != std::bit_cast<uint32_t>(orient_fp16_to_float(values[i]))) {
      Fail("store element " + std::to_string(i));
    }
  }
}

void RequireStoreUntouched() {
  // A refused load must leave the flag clear and every element zero.
  Require(orient_is_loaded() == 0, "flag still clear");
  const float* store = orient_weight_data();
  for (size_t i = 0; i < kValues; ++i) {
    if (std::bit_cast<uint32_t>(store[i]) != 0) Fail("store element " + std::to_string(i) + " written");
  }
}

int LoadBuffer(const std::vector<uint16_t>& values, size_t bytes) {
  // The byte count is passed apart from the vector's size, so scenarios can claim a shorter or
  // longer buffer than the values span.
  return orient_load_weights_buffer(values.data(), bytes);
}

// Relative to the test's working directory (the build tree), with a non-ASCII letter: paths are UTF-8 text.
std::string FilePath(const std::string& scenario) { return "w\xC3\xA9ights_" + scenario + ".bin"; }

std::string WriteFile(const std::string& scenario, const std::vector<uint16_t>& values, size_t bytes) {
  const std::string path = FilePath(scenario);
  std::vector<uint16_t> sized = values;
  // Pads with zero halves or truncates to the requested size.
  sized.resize((bytes + 1) / 2);
  // An even size writes the values themselves. An odd size goes through WriteSizedFile with only a
  // length, so its contents are not the pattern.
  if (bytes % 2 == 0) {
    Require(WriteWeightsFile(path, sized), "write " + path);
  } else {
    Require(WriteSizedFile(path, bytes), "write " + path);
  }
  return path;
}

void Remove(const std::string& path) {
  // A file that is already gone is not an error here.
  std::error_code ignored;
  std::filesystem::remove(PathFromUtf8(path), ignored);
}

struct LoadCase {
  const char* name;
  // Each scenario gets its test name, which FilePath turns into the file name it may use.
  void (*run)(const std::string& scenario);
  // The complete standard error of the scenario; %s stands for the scenario's file path.
  const char* messages;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const LoadCase kLoadCases[] = {
    {"BufferOfExactSize",
     [](const std::string&) {
       const auto values = PatternWeights(kBytes, 0);
       Require(LoadBuffer(values, kBytes) == 0, "load");
       RequireStoreHolds(values);
     },
     ""},
    {"BufferWithOddTrailingByte",
     [](const std::string&) {
       const auto values = PatternWeights(kBytes + 1, 0);
       Require(LoadBuffer(values, kBytes + 1) == 0, "load");
       RequireStoreHolds(values);
     },
     ""},
    {"BufferOneByteShort",
     [](const std::string&) {
       const auto values = PatternWeights(kBytes, 0);
       // Claiming one byte less gives 40,211,351 bytes, and so only 20,105,675 whole halves, as
       // the message says.
       Require(LoadBuffer(values, kBytes - 1) == -1, "refused");
       RequireStoreUntouched();
     },
     "orient: weight count mismatch: buffer has 20105675, struct needs 20105676\n"},
    {"BufferOfOneByteIsACountMismatch",
     [](const std::string&) {
       const std::vector<uint16_t> one(1, 0x3C00);
       // One byte holds no whole half, so the count is 0 rather than an empty-buffer refusal.
       Require(LoadBuffer(one, 1) == -1, "refused");
       RequireStoreUntouched();
     },
     "orient: weight count mismatch: buffer has 0, struct needs 20105676\n"},
    {"NullBuffer",
     [](const std::string&) {
       // A null pointer with a non-zero size is refused with the same message as an empty buffer.
       Require(orient_load_weights_buffer(nullptr, kBytes) == -1, "refused");
       RequireStoreUntouched();
     },
     "orient: NULL or empty weight buffer\n"},
    {"EmptyBuffer",
     [](const std::string&) {
       const auto values = PatternWeights(kBytes, 0);
       Require(LoadBuffer(values, 0) == -1, "refused");
       RequireStoreUntouched();
     },
     "orient: NULL or empty weight buffer\n"},
    {"SecondLoadKeepsTheFirst",
     [](const std::string&) {
       const auto first = PatternWeights(kBytes, 0);
       Require(LoadBuffer(first, kBytes) == 0, "first load");
       // After a load, even a null buffer returns 0 and prints nothing: later calls do not touch
       // the store.
       Require(orient_load_weights_buffer(nullptr, 0) == 0, "null buffer after a load");
       Require(LoadBuffer(PatternWeights(kBytes, 7), kBytes) == 0, "other buffer after a load");
       Require(orient_load_weights_file("no_such_weights.bin") == 0, "missing file after a load");
       RequireStoreHolds(first);
     },
     ""},
    {"RefusalThenLoad",
     [](const std::string&) {
       const auto values = PatternWeights(kBytes, 3);
       // A refusal leaves the store unloaded, so a later good load still takes effect.
       Require(LoadBuffer(values, 1) == -1, "refused");
       Require(LoadBuffer(values, kBytes) == 0, "load after a refusal");
       RequireStoreHolds(values);
     },
     "orient: weight count mismatch: buffer has 0, struct needs 20105676\n"},
    {"FileOfExactSize",
     [](const std::string& scenario) {
       const auto values = PatternWeights(kBytes, 5);
       const std::string path = WriteFile(scenario, values, kBytes);
       Require(orient_load_weights_file(path.c_str()) == 0, "load");
       // Deleting the file before checking shows the store keeps its own copy of the values.
       Remove(path);
       RequireStoreHolds(values);
     },
     ""},
    {"FileWithOddTrailingByte",
     [](const std::string& scenario) {
       // With an odd size the file's contents are not the pattern, so only the flag is checked.
       const std::string path = WriteFile(scenario, {}, kBytes + 1);
       Require(orient_load_weights_file(path.c_str()) == 0, "load");
       Remove(path);
       Require(orient_is_loaded() == 1, "flag set");
     },
     ""},
    {"FileOneByteShort",
     [](const std::string& scenario) {
       // The odd size 40,211,351 goes through WriteSizedFile, and the message counts whole halves
       // only.
       const std::string path = WriteFile(scenario, {}, kBytes - 1);
       Require(orient_load_weights_file(path.c_str()) == -1, "refused");
       Remove(path);
       RequireStoreUntouched();
     },
     "orient: weight count mismatch: file has 20105675, struct needs 20105676\n"},
    {"MissingFile",
     [](const std::string& scenario) {
       // Nothing was written under this name, so the open fails.
       Require(orient_load_weights_file(FilePath(scenario).c_str()) == -1, "refused");
       RequireStoreUntouched();
     },
     "orient: cannot open weights file: %s\n"},
    {"EmptyFile",
     [](const std::string& scenario) {
       // An even size of 0 writes an empty vector, which gives its own "is empty" refusal rather
       // than a count mismatch.
       const std::string path = WriteFile(scenario, {}, 0);
       Require(orient_load_weights_file(path.c_str()) == -1, "refused");
       Remove(path);
       RequireStoreUntouched();
     },
     "orient: weights file is empty: %s\n"},
    {"FileThenBuffer",
     [](const std::string& scenario) {
       const auto values = PatternWeights(kBytes, 9);
       const std::string path = WriteFile(scenario, values, kBytes);
       Require(orient_load_weights_file(path.c_str()) == 0, "load");
       Remove(path);
       // A buffer load after a file load returns 0 but must not replace the file's values.
       Require(LoadBuffer(PatternWeights(kBytes, 1), kBytes) == 0, "buffer after a load");
       RequireStoreHolds(values);
     },
     ""},
};

class WeightStoreLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(WeightStoreLoad, InItsOwnProcess) {
  // The threadsafe style starts the child by running the test binary again, rather than forking
  // the parent's memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process image: the store starts zeroed
  const LoadCase& c = GetParam();
  std::string expected = c.messages;
  const size_t at = expected.find("%s");
  // Fills in the scenario's file path, the same one FilePath builds inside run from the same name.
  if (at != std::string::npos) expected.replace(at, 2, FilePath(c.name));
  // The child exits 0 only if run returns. Standard error must equal the expected text exactly, so
  // any extra message fails.
  EXPECT_EXIT(
      {
        c.run(c.name);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(expected));
}

// The running program's log never sees standard error: the refusal and its reason reach the log too.
TEST(WeightStoreLog, ARefusalReachesTheProgramLogWithItsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string missing = FilePath("MissingForTheLog");
  // Any standard error is accepted here: the child passes only if both loads were refused and
  // ConsoleCapture saw both reasons.
  EXPECT_EXIT(
      {
        TestSupport::ConsoleCapture console;
        const bool refused = orient_load_weights_buffer(nullptr, 0) == -1 &&
                             orient_load_weights_file(missing.c_str()) == -1;
        const bool logged = console.Contains("orient: NULL or empty weight buffer") &&
                            console.Contains("orient: cannot open weights file: " + missing);
        std::exit(refused && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WeightStoreLoad, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

}  // namespace
