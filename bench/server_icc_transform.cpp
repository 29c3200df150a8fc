// The ICC A2B0 transform of a 6-megapixel frame against LittleCMS's cmsDoTransform with the same synthetic
// profile (device RGB 16-bit to CIELAB 16-bit), and the conversion to sRGB for information. The profile comes from
// scripts/make-test-icc-profiles.py (its path is the first argument, or $ICC_PROFILE). Target: no slower than three
// times LittleCMS (ratio >= 0.33).
#include <lcms2.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "server/icc_profile.h"

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  std::string profilePath = std::getenv("ICC_PROFILE") ? std::getenv("ICC_PROFILE") : "";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--smoke") profilePath = argv[i];
  }
  if (profilePath.empty()) {
    std::fprintf(stderr, "usage: server_icc_transform [--smoke] PROFILE (made by scripts/make-test-icc-profiles.py)\n");
    return 2;
  }
  const int32_t width = smoke ? 1000 : 3000, height = smoke ? 600 : 2000;
  const int repeats = smoke ? 2 : 5;
  const size_t pixels = static_cast<size_t>(width) * height;
  Bench::QuietConsole quiet;
  IccProfile::SetPathForTest(profilePath);
  if (!IccProfile::Load()) {
    std::fprintf(stderr, "cannot load %s\n", profilePath.c_str());
    return 1;
  }
  std::mt19937 random(9);
  std::vector<uint16_t> planes(3 * pixels), work;
  for (uint16_t& s : planes) s = static_cast<uint16_t>(random() & 0x3FFF);
  // LittleCMS takes interleaved 16-bit device values over the full 16-bit range.
  std::vector<uint16_t> interleaved(3 * pixels), lab(3 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) interleaved[3 * i + c] = static_cast<uint16_t>(planes[c * pixels + i] * 4);
  }

  cmsHPROFILE profile = cmsOpenProfileFromFile(profilePath.c_str(), "r");
  cmsHPROFILE labProfile = cmsCreateLab4Profile(cmsD50_xyY());
  cmsHTRANSFORM toLab =
      cmsCreateTransform(profile, TYPE_RGB_16, labProfile, TYPE_Lab_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  if (!toLab) return 1;
  const double lcms = Bench::BestSeconds(repeats, nullptr, [&] {
    cmsDoTransform(toLab, interleaved.data(), lab.data(), static_cast<cmsUInt32Number>(pixels));
  });
  const double ours = Bench::BestSeconds(
      repeats, [&] { work = planes; }, [&] { IccProfile::ApplyA2B0(work.data(), width, height); });
  std::printf("ICC transform of %dx%d with %s\n", width, height, profilePath.c_str());
  Bench::Report("ApplyA2B0 vs LittleCMS cmsDoTransform", lcms / ours, 1.0 / 3, ours, lcms);
  const double srgb = Bench::BestSeconds(repeats, nullptr, [&] { IccProfile::LabToSrgb(work.data(), width, height); });
  std::printf("LabToSrgb of the same frame: %.4f s (for information)\n", srgb);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(labProfile);
  cmsCloseProfile(profile);
  return 0;
}
