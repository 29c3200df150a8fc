/*
 * Tests the ICC profile loader and its two transforms against synthetic profiles built afresh in a
 * temporary folder for each fixture test. The loader keeps one process-wide profile, and once
 * loaded it is reused without rereading, so the fixture unloads it around every test and restores
 * the default path. Damaged profiles are made by patching tiny2's bytes in the header, the tag
 * table or the A2B0 tag, located with the big-endian helpers. The transforms are compared bit for
 * bit with an external reference run on raw plane files, and with a few known colours.
 */
#include "server/icc_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "tests/support/console_capture.h"
#include "base/path_text.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/server/color_test_support.h"

namespace {

using ServerColorTest::ReadPlanes;
using ServerColorTest::WritePlanes;
using TestSupport::TempFolder;

class IccProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unloading first matters: a profile left loaded by an earlier test would make Load succeed
    // without reading the new path.
    IccProfile::UnloadForTest();
    profiles_ = ServerColorTest::MakeProfiles(folder_.File("profiles"));
  }
  // Resetting to kProfilePath leaves the process-wide state as the default for whatever test runs
  // next.
  void TearDown() override {
    IccProfile::UnloadForTest();
    IccProfile::SetPathForTest(IccProfile::kProfilePath);
  }
  // For example, "tiny2" gives profiles/tiny2.icc inside this test's temporary folder.
  std::string Profile(const std::string& name) const { return folder_.File("profiles/" + name + ".icc"); }
  // Load reads from the path set last, and only when nothing is loaded yet.
  bool LoadFrom(const std::string& path) {
    IccProfile::SetPathForTest(path);
    return IccProfile::Load();
  }

  TempFolder folder_;
  std::vector<ServerColorTest::SyntheticProfile> profiles_;
};

// ICC stores numbers big-endian, so byte at is the most significant; the caller keeps at + 3
// inside d.
uint32_t BE32(const std::vector<uint8_t>& d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// The tag count sits at byte 128, after the 128-byte header, and each 12-byte entry from 132 holds
// signature, offset and size. Entry k starts at 132 + 12k, so tiny2's A2B0, its fourth tag, sits
// at 132 + 36 with its offset at 172. On no match a failure is recorded and 0 returned.
size_t TagOffset(const std::vector<uint8_t>& d, const char* signature) {
  for (uint32_t k = 0; k < BE32(d, 128); ++k) {
    if (std::equal(signature, signature + 4, d.begin() + 132 + 12 * k)) return BE32(d, 132 + 12 * k + 4);
  }
  ADD_FAILURE() << "no tag " << signature;
  return 0;
}

TEST_F(IccProfileTest, LoadLogsWhatItReadsOnce) {
  TestSupport::ConsoleCapture console;
  const std::string path = Profile("tiny2");
  ASSERT_TRUE(LoadFrom(path));
  EXPECT_TRUE(IccProfile::IsLoaded());
  const std::vector<std::string> lines = console.Lines();
  const std::vector<uint8_t> bytes = TiffTest::ReadBytes(path);
  // Offset 180 is 132 + 4 × 12: the first tag's data follows a four-entry table directly, and byte
  // 140 is that first entry's size field.
  const std::vector<std::string> expectedStart = {
      "[ICC] Read " + std::to_string(bytes.size()) + " bytes from " + path,
      "[ICC] Profile size=" + std::to_string(bytes.size()) + ", signature=acsp",
      "[ICC] 4 tags",
      "[ICC]   tag 'desc' offset=180 size=" + std::to_string(BE32(bytes, 140)),
  };
  ASSERT_GE(lines.size(), 16u);
  for (size_t i = 0; i < expectedStart.size(); ++i) EXPECT_EQ(lines[i], expectedStart[i]);
  const std::vector<std::string> expectedEnd = {
      "[ICC] A2B0 type='mft2'",
      "[ICC] A2B0: in=3ch out=3ch grid=2 inCurve=2 outCurve=2",
      "[ICC] Matrix: 1.0000 0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 1.0000 ",
      "[ICC] Input curve R: [0]=0 [mid]=65535 [end]=65535",
      "[ICC] Input curve G: [0]=0 [mid]=65535 [end]=65535",
      "[ICC] Input curve B: [0]=0 [mid]=65535 [end]=65535",
  };
  // Searching rather than indexing keeps the check independent of how many lines the other tags
  // log.
  const auto type = std::find(lines.begin(), lines.end(), expectedEnd[0]);
  ASSERT_NE(type, lines.end());
  for (size_t i = 0; i < expectedEnd.size(); ++i) EXPECT_EQ(*(type + i), expectedEnd[i]);
  // rfind at position 0 is a prefix test, so only the first output channel of each corner is
  // pinned.
  EXPECT_EQ(lines[lines.size() - 4].rfind("[ICC] CLUT (0,0,0)=(0,", 0), 0u) << lines[lines.size() - 4];
  EXPECT_EQ(lines[lines.size() - 3].rfind("[ICC] CLUT (1,1,1)=(65535,", 0), 0u) << lines[lines.size() - 3];
  EXPECT_EQ(lines[lines.size() - 2], "[ICC] Output curve R: [0]=0 [mid]=65535 [end]=65535");
  EXPECT_EQ(lines.back(), "[ICC] Profile loaded OK: 2\xC2\xB3 CLUT");

  // Loaded once: a second call neither reads nor logs, even when the file has gone.
  console.Clear();
  // With the file gone, a true result and no log prove that the second call used the copy already
  // loaded.
  std::filesystem::remove(PathFromUtf8(path));
  EXPECT_TRUE(IccProfile::Load());
  EXPECT_TRUE(console.Lines().empty());
}

// A profile changed by `damage` (tiny2's bytes, its A2B0 offset) must load with `loads`, or throw.
struct DamageCase {
  const char* Name;
  // Damage receives the bytes and the A2B0 tag's offset a; in the lut16 layout a + 8 is the input
  // count, a + 9 the output count, a + 10 the grid points, a + 48..49 the input table entries and
  // a + 50..51 the output entries.
  std::function<void(std::vector<uint8_t>& bytes, size_t a2b0)> Damage;
  // Refused means Load returns false with LogLine as its last line; Throws means it raises
  // std::runtime_error.
  enum { Loads, Refused, Throws } Outcome;
  const char* LogLine;  // expected last log line for a refused profile
};

// Lets gtest print a case by its name when a check fails.
std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.Name; }

// Inherits the fixture, so each case gets fresh profiles and the unload and path reset.
class IccDamagedProfileTest : public IccProfileTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(IccDamagedProfileTest, IsRefusedWithoutReadingPastTheFile) {
  const DamageCase& c = GetParam();
  std::vector<uint8_t> bytes = TiffTest::ReadBytes(Profile("tiny2"));
  c.Damage(bytes, TagOffset(bytes, "A2B0"));
  const std::string path = folder_.File("damaged.icc");
  TiffTest::WriteBytes(path, bytes);
  // Capture starts after the file is written, so only Load's own lines are seen.
  TestSupport::ConsoleCapture console;
  IccProfile::SetPathForTest(path);
  switch (c.Outcome) {
    case DamageCase::Loads:
      EXPECT_TRUE(IccProfile::Load());
      break;
    case DamageCase::Refused:
      EXPECT_FALSE(IccProfile::Load());
      ASSERT_FALSE(console.Lines().empty());
      EXPECT_EQ(console.Lines().back(), c.LogLine);
      break;
    case DamageCase::Throws:
      EXPECT_THROW(IccProfile::Load(), std::runtime_error);
      break;
  }
  // Neither a refusal nor a throw may leave a profile half loaded.
  EXPECT_EQ(IccProfile::IsLoaded(), c.Outcome == DamageCase::Loads);
  if (c.Outcome != DamageCase::Loads) {
    // Not loaded: the next request tries again and finds the good profile.
    IccProfile::SetPathForTest(Profile("tiny2"));
    EXPECT_TRUE(IccProfile::Load());
  }
}

void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// ShorterThanHeader's 131 bytes are one short of the 132 holding the header and the tag count.
// Zeroing the A2B0 entry's offset counts as no tag, while a tag count of 1000, far beyond the
// table, still loads. Offsets past or 20 bytes before the end, truncation, oversized grids or
// tables, and grids of zero or one point or empty curves all throw.
INSTANTIATE_TEST_SUITE_P(
    Damage, IccDamagedProfileTest,
    ::testing::Values(
        DamageCase{"Intact", [](auto&, size_t) {}, DamageCase::Loads, ""},
        DamageCase{"ShorterThanHeader", [](auto& d, size_t) { d.resize(131); }, DamageCase::Refused,
                   "[ICC] File too small for ICC header"},
        DamageCase{"NoA2B0", [](auto& d, size_t) { d[132 + 36] = 'X'; }, DamageCase::Refused,
                   "[ICC] A2B0 tag not found!"},
        DamageCase{"A2B0AtOffsetZero", [](auto& d, size_t) { Put32(d, 132 + 36 + 4, 0); }, DamageCase::Refused,
                   "[ICC] A2B0 tag not found!"},
        DamageCase{"TagTableCutByTheEnd", [](auto& d, size_t) { Put32(d, 128, 1000); }, DamageCase::Loads, ""},
        DamageCase{"FourInputs", [](auto& d, size_t a) { d[a + 8] = 4; }, DamageCase::Refused,
                   "[ICC] Expected 3-channel input and output"},
        DamageCase{"TwoOutputs", [](auto& d, size_t a) { d[a + 9] = 2; }, DamageCase::Refused,
                   "[ICC] Expected 3-channel input and output"},
        DamageCase{"TagOffsetPastTheEnd", [](auto& d, size_t) { Put32(d, 132 + 36 + 4, 0x7FFFFFF0); },
                   DamageCase::Throws, ""},
        DamageCase{"TagOffsetNearTheEnd",
                   [](auto& d, size_t) { Put32(d, 132 + 36 + 4, static_cast<uint32_t>(d.size() - 20)); },
                   DamageCase::Throws, ""},
        DamageCase{"TruncatedOutputTables", [](auto& d, size_t) { d.resize(d.size() - 1); }, DamageCase::Throws, ""},
        DamageCase{"GridTooLargeForFile", [](auto& d, size_t a) { d[a + 10] = 255; }, DamageCase::Throws, ""},
        DamageCase{"InputEntriesTooLargeForFile", [](auto& d, size_t a) { d[a + 48] = 0xFF; }, DamageCase::Throws, ""},
        DamageCase{"GridOfOnePoint", [](auto& d, size_t a) { d[a + 10] = 1; }, DamageCase::Throws, ""},
        DamageCase{"GridOfZeroPoints", [](auto& d, size_t a) { d[a + 10] = 0; }, DamageCase::Throws, ""},
        DamageCase{"EmptyInputCurves", [](auto& d, size_t a) { d[a + 48] = d[a + 49] = 0; }, DamageCase::Throws, ""},
        DamageCase{"EmptyOutputCurves", [](auto& d, size_t a) { d[a + 50] = d[a + 51] = 0; }, DamageCase::Throws, ""},
        // Any type signature is read with the lut16 layout.
        DamageCase{"OtherTypeSignature", [](auto& d, size_t a) { std::copy_n("mft1", 4, d.begin() + a); },
                   DamageCase::Loads, ""}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.Name); });

// A failed read is logged once and not remembered: once the file exists, the same path loads.
TEST_F(IccProfileTest, MissingFileIsLoggedAndRetried) {
  TestSupport::ConsoleCapture console;
  const std::string path = folder_.File("absent.icc");
  EXPECT_FALSE(LoadFrom(path));
  ASSERT_EQ(console.Lines().size(), 1u);
  EXPECT_EQ(console.Lines()[0].rfind("[ICC] Failed to read " + path + ": ", 0), 0u) << console.Lines()[0];
  std::filesystem::copy_file(PathFromUtf8(Profile("smooth17")), PathFromUtf8(path));
  EXPECT_TRUE(IccProfile::Load());
}

TEST_F(IccProfileTest, TransformWithoutProfileChangesNothing) {
  TestSupport::ConsoleCapture console;
  // Width 4 and height 3 give 12 pixels, so three planes of 12 values each.
  std::vector<uint16_t> planes = ServerColorTest::RandomPlanes(3 * 12, 0xFFFF, 1);
  const std::vector<uint16_t> before = planes;
  IccProfile::ApplyA2B0(planes.data(), 4, 3);
  EXPECT_EQ(planes, before);
  EXPECT_EQ(console.Lines(), std::vector<std::string>{"[ICC] Profile not loaded!"});
}

// Every synthetic profile, bit for bit against the plain Python reference of the formulas; the samples' high bits
// are set on purpose (only the low 14 bits count) and the extremes are included.
TEST_F(IccProfileTest, A2B0MatchesTheReferenceBitForBit) {
  constexpr int32_t kWidth = 37, kHeight = 23;
  constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
  for (const auto& profile : profiles_) {
    SCOPED_TRACE(profile.Name);
    IccProfile::UnloadForTest();
    TestSupport::ConsoleCapture console;
    ASSERT_TRUE(LoadFrom(profile.Path));
    // The full 16-bit range puts values in the high bits that the transform must ignore.
    std::vector<uint16_t> planes = ServerColorTest::RandomPlanes(3 * kPixels, 0xFFFF, 7);
    // The first four pixels of each plane become 0, 16383, 16384 and 65535; 16384 is 0x4000, whose
    // low 14 bits are zero.
    for (int c = 0; c < 3; ++c) {
      planes[c * kPixels] = 0;
      planes[c * kPixels + 1] = 16383;
      planes[c * kPixels + 2] = 16384;  // reads as level 0
      planes[c * kPixels + 3] = 65535;
    }
    WritePlanes(folder_.File("in.raw"), planes);
    IccProfile::ApplyA2B0(planes.data(), kWidth, kHeight);
    // 37 × 23 = 851.
    EXPECT_EQ(console.Lines().back(), "[ICC] Applied A2B0 to 851 pixels (37x23)");
    ServerColorTest::RunReference("a2b0 " + TiffTest::Quote(profile.Path) + " 37 23 " +
                                  TiffTest::Quote(folder_.File("in.raw")) + " " +
                                  TiffTest::Quote(folder_.File("out.raw")));
    const std::vector<uint16_t> expected = ReadPlanes(folder_.File("out.raw"));
    ASSERT_EQ(expected.size(), planes.size());
    int64_t differing = 0;
    for (size_t i = 0; i < planes.size(); ++i) differing += planes[i] != expected[i];
    EXPECT_EQ(differing, 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(planes[c * kPixels], planes[c * kPixels + 2]) << "16384 must read as 0";
  }
}

TEST_F(IccProfileTest, LabToSrgbMatchesTheReferenceBitForBit) {
  constexpr int32_t kWidth = 64, kHeight = 40;
  constexpr int64_t kPixels = int64_t{kWidth} * kHeight;
  std::vector<uint16_t> planes = ServerColorTest::RandomPlanes(3 * kPixels, 0xFFFF, 11);
  WritePlanes(folder_.File("lab.raw"), planes);
  TestSupport::ConsoleCapture console;
  // No profile is loaded here, so the Lab-to-sRGB step needs none.
  IccProfile::LabToSrgb(planes.data(), kWidth, kHeight);
  EXPECT_EQ(console.Lines(), std::vector<std::string>{"[ICC] Lab\xE2\x86\x92sRGB for 2560 pixels"});
  ServerColorTest::RunReference("lab-to-srgb 64 40 " + TiffTest::Quote(folder_.File("lab.raw")) + " " +
                                TiffTest::Quote(folder_.File("srgb.raw")));
  EXPECT_EQ(planes, ReadPlanes(folder_.File("srgb.raw")));
}

TEST(IccLabToSrgb, KnownColours) {
  struct Case {
    uint16_t Lab[3];
    uint16_t Rgb[3];
  };
  // a and b at 32896 (0x8080) are zero in ICC's 16-bit CIELAB encoding, so each input is neutral:
  // full lightness gives near-equal channels, zero lightness gives black.
  const Case cases[] = {{{65535, 32896, 32896}, {65535, 65535, 65522}},
                        {{32768, 32896, 32896}, {30562, 30561, 30555}},
                        {{0, 32896, 32896}, {0, 0, 0}}};
  for (const Case& c : cases) {
    uint16_t planes[3] = {c.Lab[0], c.Lab[1], c.Lab[2]};
    IccProfile::LabToSrgb(planes, 1, 1);
    EXPECT_EQ(planes[0], c.Rgb[0]);
    EXPECT_EQ(planes[1], c.Rgb[1]);
    EXPECT_EQ(planes[2], c.Rgb[2]);
  }
}

// With 17 grid points the top input level lands at grid coordinate 15.9999: almost entirely the last grid point.
TEST_F(IccProfileTest, TopLevelInterpolatesFromTheLastGridPoint) {
  ASSERT_TRUE(LoadFrom(Profile("smooth17")));
  const std::vector<uint8_t> d = TiffTest::ReadBytes(Profile("smooth17"));
  const size_t a2b0 = TagOffset(d, "A2B0");
  // The CLUT ends after the 52-byte lut16 header, three input tables of 256 two-byte entries (6 ×
  // 256) and 17³ grid points of three two-byte outputs.
  const size_t clutEnd = a2b0 + 52 + 6 * 256 + 6 * 17 * 17 * 17;
  uint16_t planes[3] = {16383, 16383, 16383};
  IccProfile::ApplyA2B0(planes, 1, 1);
  for (int o = 0; o < 3; ++o) {
    // The last grid point's three outputs are the final six CLUT bytes, each big-endian.
    const int last = (d[clutEnd - 6 + 2 * o] << 8) | d[clutEnd - 5 + 2 * o];  // identity output curves
    // The tolerance is a tenth of a percent with a floor of 2; for example, last = 60000 allows
    // 60.
    EXPECT_NEAR(planes[o], last, std::max(2, last / 1000)) << o;
  }
}

}  // namespace
