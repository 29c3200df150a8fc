// The ICC transform against LittleCMS on the synthetic profiles: LittleCMS evaluates the profile's A2B0 table
// itself and converts the CIELAB result to 8-bit sRGB through its own sRGB profile; ours must stay within one
// 8-bit level of it.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cmath>
#include <random>

#include "server/icc_profile.h"
#include "tests/support/console_capture.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/server/color_test_support.h"

// LittleCMS's own interpolation set-up, exported for its plug-ins but declared only in its internal header.
extern "C" cmsInterpParams* _cmsComputeInterpParams(cmsContext context, cmsUInt32Number samples, cmsUInt32Number inputs,
                                                    cmsUInt32Number outputs, const void* table, cmsUInt32Number flags);
extern "C" void _cmsFreeInterpParams(cmsInterpParams* params);

namespace {

// Our transform interpolates the colour table trilinearly; LittleCMS picks tetrahedral interpolation for three
// inputs, which differs by whole levels on coarse grids. Its trilinear interpolator is switched in instead.
void UseTrilinearInterpolation(cmsPipeline* pipeline) {
  for (cmsStage* stage = cmsPipelineGetPtrToFirstStage(pipeline); stage; stage = cmsStageNext(stage)) {
    if (cmsStageType(stage) != cmsSigCLutElemType) continue;
    auto* clut = static_cast<_cmsStageCLutData*>(cmsStageData(stage));
    cmsInterpParams* trilinear = _cmsComputeInterpParams(clut->Params->ContextID, clut->Params->nSamples[0], 3, 3,
                                                         clut->Tab.T, CMS_LERP_FLAGS_16BITS | CMS_LERP_FLAGS_TRILINEAR);
    ASSERT_NE(trilinear, nullptr);
    _cmsFreeInterpParams(clut->Params);
    clut->Params = trilinear;
  }
}

uint8_t To8(uint16_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }

TEST(IccLittleCms, WithinOneLevelOf8BitSrgb) {
  TestSupport::TempFolder folder;
  const auto profiles = ServerColorTest::MakeProfiles(folder.File("profiles"));
  cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Unoptimised: LittleCMS would otherwise resample the conversion into a grid, which clips badly outside the gamut.
  cmsHTRANSFORM labToSrgb = cmsCreateTransform(lab, TYPE_Lab_16, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                               cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  ASSERT_NE(labToSrgb, nullptr);
  int compared = 0;
  for (const auto& p : profiles) {
    if (!p.LittleCmsComparable) continue;
    SCOPED_TRACE(p.Name);
    ++compared;
    cmsHPROFILE profile = cmsOpenProfileFromFile(p.Path.c_str(), "r");
    ASSERT_NE(profile, nullptr);
    auto* a2b0 = static_cast<cmsPipeline*>(cmsReadTag(profile, cmsSigAToB0Tag));
    ASSERT_NE(a2b0, nullptr);
    UseTrilinearInterpolation(a2b0);

    constexpr int kPixels = 20000;
    std::vector<uint16_t> planes = ServerColorTest::RandomPlanes(3 * kPixels, 0x3FFF, 3);
    const std::vector<uint16_t> input = planes;
    {
      TestSupport::ConsoleCapture quiet;
      IccProfile::UnloadForTest();
      IccProfile::SetPathForTest(p.Path);
      ASSERT_TRUE(IccProfile::Load());
      IccProfile::ApplyA2B0(planes.data(), kPixels, 1);
    }
    const std::vector<uint16_t> ourLab = planes;
    {
      TestSupport::ConsoleCapture quiet;
      IccProfile::LabToSrgb(planes.data(), kPixels, 1);
    }
    int worst = 0, exact = 0, worstLab = 0;
    for (int i = 0; i < kPixels; ++i) {
      cmsUInt16Number device[3], pcs[3];
      for (int c = 0; c < 3; ++c) {
        device[c] = static_cast<cmsUInt16Number>(std::lround(input[c * kPixels + i] * 65535.0 / 16383));
      }
      cmsPipelineEval16(device, pcs, a2b0);
      for (int c = 0; c < 3; ++c) worstLab = std::max(worstLab, std::abs(ourLab[c * kPixels + i] - pcs[c]));
      uint8_t theirs[3];
      cmsDoTransform(labToSrgb, pcs, theirs, 1);
      bool same = true;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(To8(planes[c * kPixels + i]) - theirs[c]);
        worst = std::max(worst, d);
        same = same && d == 0;
      }
      exact += same;
    }
    EXPECT_LE(worst, 1);
    EXPECT_LE(worstLab, 8) << "16-bit CIELAB";
    // The bound is not loose: nearly every pixel agrees exactly.
    EXPECT_GE(exact, kPixels * 9 / 10) << exact << " of " << kPixels << " exact";
    std::cout << p.Name << ": largest difference " << worstLab << " in 16-bit CIELAB, " << worst << " in 8-bit sRGB; "
              << exact << " of " << kPixels << " pixels identical in 8-bit sRGB\n";
    cmsCloseProfile(profile);
  }
  EXPECT_GE(compared, 3);
  cmsDeleteTransform(labToSrgb);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
  IccProfile::UnloadForTest();
  IccProfile::SetPathForTest(IccProfile::kProfilePath);
}

}  // namespace
