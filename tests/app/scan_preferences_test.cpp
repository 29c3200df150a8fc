/*
 * Tests how ScanPreferences reads and writes its settings under kKey, each test building its own
 * FakeRegistry and then checking the raw values it holds. Missing values give defaults, and only
 * the output directory writes its default back. Output directories come back ending in a
 * backslash, while the stored text stays as it was. Film colour keeps only 1, 2, 4 and 8 and turns
 * anything else into 1. Switches store DWORD 1 or 0, and writes the registry refuses are dropped
 * with no error.
 */
#include "app/scan_preferences.h"

#include <gtest/gtest.h>

#include "app/deverez_registry.h"
#include "tests/app/fake_registry.h"

namespace {

constexpr const char* kKey = "SOFTWARE\\Norvale";

TEST(ScanPreferences, AbsentKeyGivesEveryDefaultAndStoresTheOutputDirectory) {
  FakeRegistry registry;
  EXPECT_EQ(ScanPreferences::GetFilmColor(), 1);
  EXPECT_TRUE(ScanPreferences::GetSaveFullrollRgbi());
  EXPECT_TRUE(ScanPreferences::GetSaveFullrollRgb());
  EXPECT_TRUE(ScanPreferences::GetSaveFullrollPositive());
  EXPECT_TRUE(ScanPreferences::GetSaveNegativeFrames());
  EXPECT_TRUE(ScanPreferences::GetSavePositiveFrames());
  // These two values are read through DeverezRegistry directly, with 0 as the fallback, so an
  // empty registry must give 0.
  EXPECT_EQ(DeverezRegistry::GetDword("AudioMuted", 0), 0);
  EXPECT_EQ(DeverezRegistry::GetDword("DebugConsole", 0), 0);
  // Every getter above returned its default without storing it.
  EXPECT_TRUE(registry.values.empty());  // reads never write...

  // The first read of a missing output directory stores the default, so the store is no longer
  // empty after this line.
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), "C:\\output\\");  // ...except the first output directory
  ASSERT_NE(registry.Find(kKey, "OutputDirectory"), nullptr);
  // REG_SZ data keeps its closing NUL: ten characters plus the NUL make 11 bytes.
  EXPECT_EQ(registry.Find(kKey, "OutputDirectory")->raw, std::string("C:\\output\\\0", 11));
}

// Each case gives the raw bytes planted, the path the getter should return, and the raw bytes
// expected in the store after that read.
struct OutputDirectoryCase {
  const char* name;
  std::string stored;  // raw REG_SZ data
  const char* expected;
  std::string storedAfter;
};
// Gives gtest the case name to print in failure messages in place of the struct's bytes.
void PrintTo(const OutputDirectoryCase& c, std::ostream* out) { *out << c.name; }

class OutputDirectory : public ::testing::TestWithParam<OutputDirectoryCase> {};

TEST_P(OutputDirectory, EndsInABackslashWithoutChangingTheStoredValue) {
  const OutputDirectoryCase& c = GetParam();
  FakeRegistry registry;
  registry.PutRawString(kKey, "OutputDirectory", c.stored);
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), c.expected);
  // A non-empty value is never rewritten when it is read; only the missing and empty cases end up
  // with the default stored.
  EXPECT_EQ(registry.Find(kKey, "OutputDirectory")->raw, c.storedAfter);
}

// "D:\scans" gains a backslash. "E:\" already ends in one, and its extra NULs are dropped. Zero
// bytes, or a lone NUL, count as missing, so the default is returned and written.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputDirectory,
    ::testing::Values(
        OutputDirectoryCase{"NoBackslash", std::string("D:\\scans\0", 9), "D:\\scans\\", std::string("D:\\scans\0", 9)},
        OutputDirectoryCase{"Backslash", std::string("E:\\\0\0", 5), "E:\\", std::string("E:\\\0\0", 5)},
        OutputDirectoryCase{"ZeroLengthIsAbsent", "", "C:\\output\\", std::string("C:\\output\\\0", 11)},
        OutputDirectoryCase{"OnlyANul", std::string("\0", 1), "C:\\output\\", std::string("C:\\output\\\0", 11)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanPreferences, SetOutputDirectoryStoresTheTextUnchanged) {
  FakeRegistry registry;
  ScanPreferences::SetOutputDirectory("F:\\r\xc3\xb6lls");
  // The UTF-8 bytes are stored as given: nine bytes of text plus the NUL make 10.
  EXPECT_EQ(registry.Find(kKey, "OutputDirectory")->raw, std::string("F:\\r\xc3\xb6lls\0", 10));
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), "F:\\r\xc3\xb6lls\\");
}

struct FilmColorCase {
  const char* name;
  // Each lambda captures nothing, so it turns into a plain function pointer and the case stays a
  // simple aggregate.
  void (*plant)(FakeRegistry&);
  int32_t expected;
};
void PrintTo(const FilmColorCase& c, std::ostream* out) { *out << c.name; }

class FilmColorReading : public ::testing::TestWithParam<FilmColorCase> {};

TEST_P(FilmColorReading, OnlyTheFourFilmTypesSurvive) {
  FakeRegistry registry;
  GetParam().plant(registry);
  EXPECT_EQ(ScanPreferences::GetFilmColor(), GetParam().expected);
}

// 3 and 16 are not among the four values, 0xFFFFFFFF is out of range, and a REG_SZ "4" has the
// wrong type; each of these reads as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilmColorReading,
    ::testing::Values(FilmColorCase{"Reversal", [](FakeRegistry& r) { r.PutDword(kKey, "FilmColor", 2); }, 2},
                      FilmColorCase{"BW", [](FakeRegistry& r) { r.PutDword(kKey, "FilmColor", 4); }, 4},
                      FilmColorCase{"BWC41", [](FakeRegistry& r) { r.PutDword(kKey, "FilmColor", 8); }, 8},
                      FilmColorCase{"Three", [](FakeRegistry& r) { r.PutDword(kKey, "FilmColor", 3); }, 1},
                      FilmColorCase{"Sixteen", [](FakeRegistry& r) { r.PutDword(kKey, "FilmColor", 16); }, 1},
                      FilmColorCase{"Negative", [](FakeRegistry& r) { r.PutDword(kKey, "FilmColor", 0xFFFFFFFF); }, 1},
                      FilmColorCase{"Text", [](FakeRegistry& r) { r.PutRawString(kKey, "FilmColor", "4"); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanPreferences, SaveSwitchesStoreOneOrZeroAndReadWrongTypesAsOn) {
  FakeRegistry registry;
  struct Switch {
    const char* value;
    bool (*get)();
    void (*set)(bool);
  };
  const Switch switches[] = {
      {"SaveFullrollRGBI", ScanPreferences::GetSaveFullrollRgbi, ScanPreferences::SetSaveFullrollRgbi},
      {"SaveFullrollRGB", ScanPreferences::GetSaveFullrollRgb, ScanPreferences::SetSaveFullrollRgb},
      {"SaveFullrollPositive", ScanPreferences::GetSaveFullrollPositive, ScanPreferences::SetSaveFullrollPositive},
      {"SaveNegativeFrames", ScanPreferences::GetSaveNegativeFrames, ScanPreferences::SetSaveNegativeFrames},
      {"SavePositiveFrames", ScanPreferences::GetSavePositiveFrames, ScanPreferences::SetSavePositiveFrames},
  };
  // For each switch: false stores 0 and true stores 1. A DWORD 7 and even a REG_SZ "0" still read
  // as on.
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.value);
    s.set(false);
    EXPECT_EQ(registry.Find(kKey, s.value)->dword, 0u);
    EXPECT_FALSE(s.get());
    s.set(true);
    EXPECT_EQ(registry.Find(kKey, s.value)->dword, 1u);
    EXPECT_TRUE(s.get());
    registry.PutDword(kKey, s.value, 7);
    EXPECT_TRUE(s.get());
    registry.PutRawString(kKey, s.value, std::string("0\0", 2));
    EXPECT_TRUE(s.get());
  }
}

TEST(ScanPreferences, AudioMutedIsStoredAsOneOrZero) {
  FakeRegistry registry;
  ScanPreferences::SetAudioMuted();
  EXPECT_EQ(registry.Find(kKey, "AudioMuted")->dword, 1u);
  ScanPreferences::SetAudioUnmuted();
  EXPECT_EQ(registry.Find(kKey, "AudioMuted")->dword, 0u);
}

TEST(ScanPreferences, ARefusedWriteIsDroppedSilently) {
  FakeRegistry registry;
  // Every write fails, including the default the output directory getter would store, yet the
  // getters still return their defaults.
  registry.refuseWrites = true;
  ScanPreferences::SetFilmColor(4);
  ScanPreferences::SetSaveNegativeFrames(false);
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), "C:\\output\\");
  EXPECT_TRUE(registry.values.empty());
  EXPECT_EQ(ScanPreferences::GetFilmColor(), 1);
  EXPECT_TRUE(ScanPreferences::GetSaveNegativeFrames());
}

}  // namespace
