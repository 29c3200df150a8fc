// "/tile" replies read back by independent TIFF readers (tifffile, tiffinfo), and the ICC chains on the synthetic
// profiles.
#include <gtest/gtest.h>

#include "imaging/film_conversion.h"
#include "imaging/white_balance.h"
#include "server/icc_profile.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/server/color_test_support.h"
#include "tests/server/save_group_fixture.h"
#include "tests/server/tile_test_support.h"

namespace {

using TestSupport::TempFolder;

// Each test writes a /tile reply to a temporary file, checks it with tiffinfo, and compares the
// samples tifffile decodes against the imaging library's own result.
class TileTiffTest : public SaveGroupFixture {
 protected:
  // The profile state outlives a test, so any loaded profile is dropped and the default path
  // restored before the next test runs.
  ~TileTiffTest() override {
    IccProfile::UnloadForTest();
    IccProfile::SetPathForTest(IccProfile::kProfilePath);
  }
  // The reply's TIFF file, checked by tiffinfo, and its samples as tifffile decodes them (interleaved).
  std::vector<uint16_t> TiffSamples(const MemoryStream& reply, int32_t width, int32_t height, int samplesPerPixel) {
    // These are EXPECTs, so a wrong reply still goes on to be decoded, and every mismatch shows at
    // once.
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK") << reply.Body();
    const std::string body = reply.Body();
    // The header must be exact, and its Content-Length must match the body that follows.
    EXPECT_EQ(reply.Header(), "HTTP/1.0 200 OK\r\nContent-Type: image/tiff\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
    const std::string path = folder_.File("tile.tif");
    TiffTest::WriteBytes(path, std::vector<uint8_t>(body.begin(), body.end()));
    const std::string info = TiffTest::TiffInfo(path);
    EXPECT_NE(info.find("Image Width: " + std::to_string(width) + " Image Length: " + std::to_string(height)),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("Bits/Sample: 16"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: " + std::to_string(samplesPerPixel)), std::string::npos) << info;
    // The decoded samples are taken as 2 × width × height × samples-per-pixel little-endian bytes,
    // interleaved pixel by pixel.
    return FromLittleEndian(std::string(reinterpret_cast<const char*>(TiffTest::OracleSamples(path).data()),
                                        size_t{2} * width * height * samplesPerPixel));
  }

  // This folder holds the reply files and the synthetic or damaged profiles of the test that owns
  // it.
  TempFolder folder_;
};

// Planar samples to the TIFF's interleaved order, scaled by 4 (saturating) when asked, rows reversed when flipped.
std::vector<uint16_t> Interleaved(const std::vector<uint16_t>& planar, int32_t width, int32_t height, int planes,
                                  bool scaled, bool flipped) {
  std::vector<uint16_t> out;
  const int64_t n = int64_t{width} * height;
  for (int32_t row = 0; row < height; ++row) {
    const int32_t y = flipped ? height - 1 - row : row;
    for (int32_t x = 0; x < width; ++x) {
      for (int p = 0; p < planes; ++p) {
        // The planar index is plane × (width × height) + row × width + column. A flip reads the
        // rows from the bottom up.
        const uint32_t v = planar[p * n + int64_t{y} * width + x];
        // The value is widened to uint32_t so × 4 saturates and cannot wrap. For example, 16858
        // becomes 65535.
        out.push_back(static_cast<uint16_t>(scaled ? std::min<uint32_t>(v * 4, 65535) : v));
      }
    }
  }
  return out;
}

std::vector<uint16_t> Density(int32_t left, int32_t width, FilmColor film) {
  std::vector<uint16_t> s = StandinPlanes(left, width, 40, 3);
  ColorCorrection::ApplyFilmColor(s.data(), width, 40, film);
  return s;
}

TEST_F(TileTiffTest, Unscaled14BitValuesByDefault) {
  Prepare();
  EXPECT_EQ(TiffSamples(Get("/tile?left=17&width=333"), 333, 40, 3),
            Interleaved(StandinPlanes(17, 333, 40, 3), 333, 40, 3, false, false));
}

// shift=1 scales the raw samples by 4, and flip=1 reverses the rows. The infrared plane adds a
// fourth sample per pixel.
TEST_F(TileTiffTest, ShiftFlipAndInfrared) {
  vendor_.Config().InfraredPlane = true;
  Prepare();
  EXPECT_EQ(TiffSamples(Get("/tile?width=90&shift=1&flip=1"), 90, 40, 4),
            Interleaved(StandinPlanes(0, 90, 40, 4), 90, 40, 4, true, true));
}

struct ShiftCase {
  const char* Name;
  const char* Query;
  int32_t Film;
  bool Scaled;
};

std::ostream& operator<<(std::ostream& out, const ShiftCase& c) { return out << c.Name; }

class TileShiftTest : public TileTiffTest, public ::testing::WithParamInterface<ShiftCase> {};

// Density output is scaled by 4 whatever shift says, whether absent, 0 or 2.
TEST_P(TileShiftTest, DensityIsScaledUnlessAChainEndsIt) {
  settings_.Film = GetParam().Film;
  Prepare();
  TestSupport::ConsoleCapture quiet;
  const std::vector<uint16_t> samples =
      TiffSamples(Get(std::string("/tile?width=120&") + GetParam().Query), 120, 40, 3);
  EXPECT_EQ(samples, Interleaved(Density(0, 120, static_cast<FilmColor>(GetParam().Film)), 120, 40, 3,
                                 GetParam().Scaled, false));
}

INSTANTIATE_TEST_SUITE_P(Shifts, TileShiftTest,
                         ::testing::Values(ShiftCase{"DensityScales", "correct=density", 1, true},
                                           ShiftCase{"DensityShiftZeroScales", "correct=density&shift=0", 1, true},
                                           ShiftCase{"DensityShiftTwoScales", "correct=density&shift=2", 2, true},
                                           // 16858 times 4 saturates at 65535.
                                           ShiftCase{"BlackWhiteSaturates", "correct=density", 4, true}),
                         [](const ::testing::TestParamInfo<ShiftCase>& info) { return std::string(info.param.Name); });

// A full chain such as wb ends at full 16-bit range, so shift=1 is ignored and nothing is scaled.
TEST_F(TileTiffTest, FullChainsIgnoreTheClientsShift) {
  Prepare();
  TestSupport::ConsoleCapture quiet;
  std::vector<uint16_t> wb = Density(0, 120, FilmColor::ColorNegative);
  ColorCorrection::AutoWhiteBalance(wb.data(), 120, 40);
  EXPECT_EQ(TiffSamples(Get("/tile?width=120&correct=wb&shift=1"), 120, 40, 3),
            Interleaved(wb, 120, 40, 3, false, false));
}

// Density says whether the chain applies film density before the profile; rawicc feeds the profile
// the raw planes.
struct IccCase {
  const char* Name;
  const char* Correct;
  bool Density;
};

std::ostream& operator<<(std::ostream& out, const IccCase& c) { return out << c.Name; }

class TileIccTest : public TileTiffTest, public ::testing::WithParamInterface<IccCase> {};

// The first synthetic profile is used. The A2B0 transform and then Lab to sRGB replace the × 4
// scaling, even with shift=1.
TEST_P(TileIccTest, ProfileTransformThenSrgb) {
  const auto profiles = ServerColorTest::MakeProfiles(folder_.File("profiles"));
  IccProfile::UnloadForTest();
  IccProfile::SetPathForTest(profiles[0].Path);
  Prepare();
  TestSupport::ConsoleCapture console;
  const std::vector<uint16_t> samples =
      TiffSamples(Get(std::string("/tile?width=64&shift=1&correct=") + GetParam().Correct), 64, 40, 3);
  std::vector<uint16_t> expected =
      GetParam().Density ? Density(0, 64, FilmColor::ColorNegative) : StandinPlanes(0, 64, 40, 3);
  IccProfile::ApplyA2B0(expected.data(), 64, 40);
  IccProfile::LabToSrgb(expected.data(), 64, 40);
  EXPECT_EQ(samples, Interleaved(expected, 64, 40, 3, false, false));
  EXPECT_TRUE(console.Contains("[SERV] Loading ICC profile..."));
  EXPECT_TRUE(console.Contains("[SERV] Applying ICC A2B0 transform (Stage 3)"));
  EXPECT_TRUE(console.Contains("[SERV] Converting Lab \xE2\x86\x92 sRGB"));
}

INSTANTIATE_TEST_SUITE_P(Chains, TileIccTest,
                         ::testing::Values(IccCase{"Icc", "icc", true}, IccCase{"Full", "full", true},
                                           IccCase{"RawIcc", "rawicc", false}),
                         [](const ::testing::TestParamInfo<IccCase>& info) { return std::string(info.param.Name); });

// Without a profile file, icc falls back to density alone, and that output is scaled by 4 like any
// density result.
TEST_F(TileTiffTest, MissingProfileFallsBackToDensity) {
  IccProfile::UnloadForTest();
  IccProfile::SetPathForTest(folder_.File("absent.pf"));
  Prepare();
  TestSupport::ConsoleCapture console;
  EXPECT_EQ(TiffSamples(Get("/tile?width=64&correct=icc"), 64, 40, 3),
            Interleaved(Density(0, 64, FilmColor::ColorNegative), 64, 40, 3, true, false));
  EXPECT_TRUE(console.Contains("[SERV] ICC profile not available, falling back to density-only"));
}

// The profile is cut by 100 bytes. Loading it throws std::runtime_error out of HandleClient, with
// no reply, no loaded profile and no block left lent.
TEST_F(TileTiffTest, MalformedProfileEndsTheRequest) {
  const auto profiles = ServerColorTest::MakeProfiles(folder_.File("profiles"));
  std::vector<uint8_t> bytes = TiffTest::ReadBytes(profiles[0].Path);
  bytes.resize(bytes.size() - 100);  // tables reach past the end
  const std::string path = folder_.File("damaged.pf");
  TiffTest::WriteBytes(path, bytes);
  IccProfile::UnloadForTest();
  IccProfile::SetPathForTest(path);
  Prepare();
  TestSupport::ConsoleCapture quiet;
  MemoryStream stream("GET /tile?correct=icc HTTP/1.0\r\n\r\n");
  EXPECT_THROW(ScanServer::HandleClient(stream, PeerAddress::Loopback(1)), std::runtime_error);
  EXPECT_EQ(stream.Output(), "");
  EXPECT_FALSE(IccProfile::IsLoaded());
  ExpectEveryLendTakenBack();
}

// Gamma runs on the density samples after the × 4 scaling, not before it.
TEST_F(TileTiffTest, GammaAfterScaling) {
  Prepare();
  TestSupport::ConsoleCapture quiet;
  std::vector<uint16_t> expected = Density(0, 64, FilmColor::ColorNegative);
  for (uint16_t& v : expected) v = static_cast<uint16_t>(std::min(v * 4, 65535));
  ColorCorrection::ApplyGamma(expected.data(), 64, 40, 2.2);
  EXPECT_EQ(TiffSamples(Get("/tile?width=64&correct=density&gamma=2.2"), 64, 40, 3),
            Interleaved(expected, 64, 40, 3, false, false));
}

}  // namespace
