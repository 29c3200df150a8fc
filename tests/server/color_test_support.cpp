/*
 * Helpers for the colour tests that run Python scripts named by environment variables: one writes
 * ICC profiles and a names.txt listing them, the other runs the reference computation. Sample
 * planes are 16-bit values that come out the same for the same seed, stored as low-byte-first
 * files through the TIFF test helpers.
 */
#include "tests/server/color_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/imaging/tiff_test_support.h"

namespace ServerColorTest {
namespace {

// A missing variable records a non-fatal failure and yields an empty string, so the command still
// runs and its own failure shows in the output.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) ADD_FAILURE() << name << " is not set";
  return value ? value : "";
}

}  // namespace

std::vector<SyntheticProfile> MakeProfiles(const std::string& folder) {
  const auto result = TiffTest::RunCommand("/usr/bin/python3 " + TiffTest::Quote(Environment("ICC_PROFILE_SCRIPT")) +
                                           " " + TiffTest::Quote(folder));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  std::vector<SyntheticProfile> profiles;
  // Each line holds a profile name and an optional flag, and only the word littlecms marks a
  // profile comparable. The profile file is taken to sit beside the list as the name plus .icc.
  std::ifstream names(folder + "/names.txt");
  std::string line;
  while (std::getline(names, line)) {
    std::istringstream words(line);
    SyntheticProfile p;
    std::string flag;
    words >> p.Name >> flag;
    p.Path = folder + "/" + p.Name + ".icc";
    p.LittleCmsComparable = flag == "littlecms";
    profiles.push_back(p);
  }
  EXPECT_GE(profiles.size(), 4u);
  return profiles;
}

// The same seed always gives the same samples; the mask limits their range, so 0x3FFF keeps every
// value between 0 and 16383.
std::vector<uint16_t> RandomPlanes(int64_t samples, uint16_t mask, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint16_t> planes(samples);
  for (uint16_t& s : planes) s = static_cast<uint16_t>(random() & mask);
  return planes;
}

void WritePlanes(const std::string& path, const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(samples[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
  }
  TiffTest::WriteBytes(path, bytes);
}

std::vector<uint16_t> ReadPlanes(const std::string& path) {
  const std::vector<uint8_t> bytes = TiffTest::ReadBytes(path);
  // An odd trailing byte is dropped by the division.
  std::vector<uint16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return samples;
}

void RunReference(const std::string& arguments) {
  const auto result =
      TiffTest::RunCommand("/usr/bin/python3 " + TiffTest::Quote(Environment("COLOR_REFERENCE")) + " " + arguments);
  // ASSERT leaves only this helper; the calling test keeps running unless it checks for a fatal
  // failure.
  ASSERT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace ServerColorTest
