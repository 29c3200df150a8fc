// Shared by the colour tests of the scan server: the synthetic ICC profiles (made by the project's generator
// script into a scratch folder), planar sample files, and the plain Python reference of the formulas.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ServerColorTest {

struct SyntheticProfile {
  std::string Name;
  std::string Path;
  bool LittleCmsComparable;  // identity matrix: LittleCMS evaluates the transform as we do
};

// Runs the generator into `folder` once per call; fails the test when it fails.
std::vector<SyntheticProfile> MakeProfiles(const std::string& folder);

std::vector<uint16_t> RandomPlanes(int64_t samples, uint16_t mask, uint32_t seed);
void WritePlanes(const std::string& path, const std::vector<uint16_t>& samples);
std::vector<uint16_t> ReadPlanes(const std::string& path);

// Runs tests/server/color_reference.py with the arguments; fails the test when it fails.
void RunReference(const std::string& arguments);

}  // namespace ServerColorTest
