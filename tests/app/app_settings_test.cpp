/*
 * Exercises AppSettings against a fake registry, a temporary application-data folder reported
 * through the shell-folder hook, and a fixed clock for new ids. The fixture installs these global
 * hooks in SetUp and removes them in TearDown, so each test starts with a writable registry, an
 * existing folder and a known clock; each test then breaks one of them to steer Load.
 * Parameterised suites cover which storage Load chooses, what the tolerant file reader recovers
 * from malformed JSON, and which registry ids get replaced. Single tests pin the exact mirror
 * bytes, the round-trip of awkward text, and the install-id format and spread.
 */
#include "app/app_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/shell_folder.h"
#include "base/cut_list_writer.h"
#include "tests/app/fake_registry.h"
#include "tests/support/console_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using TestSupport::ConsoleCapture;

constexpr const char* kKey = AppSettings::kKeyPath;
// The _note text of the registry-mode mirror; File mode writes a different note, checked in
// FileModeKeepsItsIdAcrossRuns.
constexpr const char* kMirrorNote = "This file is read-only mirror for easy viewing. Real config lives in registry.";

// Clock stubs give milliseconds since the epoch; the expected id prefixes (IRH, IRC, I8P) follow
// from whichever stub is installed.
int64_t May2026() { return 1777636800000; }    // 2026-05-01 12:00 UTC
int64_t Dec2025() { return 1767222000000; }    // 2025-12-31 23:00 UTC
// Under the zero clock, new ids are expected to start with I8P.
int64_t January1970() { return 0; }

// The application-data folder the shell reports; empty means "none".
std::string g_appData;
// Only the application-data CSIDL gets an answer. Clearing g_appData makes the hook report none,
// which is how a test removes the folder.
std::optional<std::string> AppDataLookup(int csidl) {
  if (csidl != Win32::kCsidlAppData || g_appData.empty()) return std::nullopt;
  return g_appData;
}

// Creates the parent folders first so that settings files can be planted before Load. The stream
// is a temporary, so it is flushed and closed at the end of the statement.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class AppSettingsTest : public ::testing::Test {
 protected:
  // Every test starts with an existing appdata folder and the default clock stub, so new ids begin
  // with IRH unless a test installs another clock.
  void SetUp() override {
    fs::create_directories(root / "appdata");
    g_appData = (root / "appdata").string();
    Win32::SetFolderPathForTest(AppDataLookup);
    CutListWriter::SetClockForTest(May2026);
  }
  // Both hooks are process-wide; leaving them set would leak into later tests, including plain
  // TESTs without this fixture.
  void TearDown() override {
    Win32::SetFolderPathForTest(nullptr);
    CutListWriter::SetClockForTest(nullptr);
  }
  // Both the primary settings file and the registry-mode mirror are expected at this path.
  fs::path SettingsFile() const { return root / "appdata" / "Merrow" / "NORVALEDEVEREZ" / "SCANNER" / "settings.json"; }

  TestSupport::TempFolder temp;
  // This is initialised after temp because members are built in declaration order; placing temp
  // below root would read a folder not yet built.
  fs::path root = temp.Dir();
  FakeRegistry registry;
  // Captures console output so that each test can assert the single storage line Load logs.
  ConsoleCapture console;
};

// --- Where the values live -------------------------------------------------------------------------------------

enum class AppData { Writable, Blocked, Missing };

// One storage scenario: whether the registry accepts writes, the state of the application-data
// folder, and the mode and file presence Load should produce.
struct StorageCase {
  const char* name;
  bool registryWritable;
  AppData appData;
  StorageMode expectedMode;
  bool expectFile;
};

// gtest prints parameters through PrintTo in failure messages; printing only the name keeps those
// messages short.
void PrintTo(const StorageCase& c, std::ostream* out) { *out << c.name; }

class StorageModeSelection : public AppSettingsTest, public ::testing::WithParamInterface<StorageCase> {};

TEST_P(StorageModeSelection, PicksTheFirstUsableStorageAndSavesANewId) {
  const StorageCase& c = GetParam();
  // refuseWrites makes the fake registry reject writes, so Load's registry write probe fails.
  registry.refuseWrites = !c.registryWritable;
  if (c.appData == AppData::Missing) g_appData.clear();
  if (c.appData == AppData::Blocked) {
    // A plain file where the "Merrow" folder would go: the folder test cannot create its folder.
    WriteFile(root / "appdata" / "Merrow", "not a folder");
  }

  AppSettings settings;
  settings.Load();

  EXPECT_EQ(settings.StorageMode, c.expectedMode);
  // Every mode yields a new valid id, because the fake registry and the folder start out empty.
  EXPECT_TRUE(AppSettings::IsValidInstallId(settings.InstallId));
  EXPECT_EQ(settings.InstallId.substr(0, 3), "IRH");
  const std::string path = SettingsFile().string();
  std::string expectedLine;
  switch (c.expectedMode) {
    case StorageMode::Registry:
      // Without an application-data folder the line says "mirror: none"; otherwise it names the
      // mirror's path.
      expectedLine = "[SETTINGS] Storage: Registry (mirror: " + (c.appData == AppData::Missing ? "none" : path) + ")";
      ASSERT_NE(registry.Find(kKey, "InstallId"), nullptr);
      // Registry strings are stored with their terminating NUL, so raw is the id plus one zero
      // byte.
      EXPECT_EQ(registry.Find(kKey, "InstallId")->raw, settings.InstallId + '\0');
      // Load probes writability through a _WriteTest value and must delete it again; writeTests
      // counts these probes, and exactly one is expected.
      EXPECT_EQ(registry.Find(kKey, "_WriteTest"), nullptr);
      EXPECT_EQ(registry.writeTests, 1);
      break;
    case StorageMode::File:
      expectedLine = "[SETTINGS] Storage: File (" + path + ")";
      // In File mode the registry must stay completely empty, with no leftover probe value either.
      EXPECT_TRUE(registry.values.empty());
      break;
    case StorageMode::None:
      expectedLine = "[SETTINGS] Storage: None (in-memory only)";
      // Memory-only mode records no file path at all.
      EXPECT_FALSE(settings.SettingsFilePath.has_value());
      break;
  }
  EXPECT_EQ(console.Lines(), std::vector<std::string>{expectedLine});
  // A file exists only in the registry-with-mirror and File cases, and then its bytes equal
  // ToJson.
  EXPECT_EQ(fs::exists(SettingsFile()), c.expectFile);
  if (c.expectFile) {
    EXPECT_EQ(ReadFileBytes(SettingsFile()), settings.ToJson());
  }
  // The folder's writability probe file must be removed whichever mode is chosen.
  EXPECT_FALSE(fs::exists(SettingsFile().parent_path() / "_writetest.tmp"));
}

// The cases show the order of preference: the registry if it is writable, else the file if its
// folder can be made, else memory only. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Modes, StorageModeSelection,
    ::testing::Values(StorageCase{"RegistryWithMirror", true, AppData::Writable, StorageMode::Registry, true},
                      StorageCase{"RegistryWithoutAppData", true, AppData::Missing, StorageMode::Registry, false},
                      StorageCase{"ReadOnlyRegistryGivesFile", false, AppData::Writable, StorageMode::File, true},
                      StorageCase{"NothingWritable", false, AppData::Blocked, StorageMode::None, false},
                      StorageCase{"NothingAtAll", false, AppData::Missing, StorageMode::None, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second Load reads the file the first one wrote instead of making a new id. The file opens with
// the primary-file note, not the mirror's note.
TEST_F(AppSettingsTest, FileModeKeepsItsIdAcrossRuns) {
  registry.refuseWrites = true;
  AppSettings first;
  first.Load();
  ASSERT_EQ(first.StorageMode, StorageMode::File);
  EXPECT_EQ(ReadFileBytes(SettingsFile()).rfind("{\"_note\":\"Primary settings file.\",", 0), 0u);

  AppSettings second;
  second.Load();
  EXPECT_EQ(second.InstallId, first.InstallId);
}

// Nothing persists, so each Load draws a fresh random tail. Allowing up to four duplicates among
// twenty ids tolerates rare collisions among 62^3 possible tails.
TEST_F(AppSettingsTest, WithoutAnyStorageEveryStartMakesANewId) {
  registry.refuseWrites = true;
  g_appData.clear();
  CutListWriter::SetClockForTest(January1970);
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    AppSettings settings;
    settings.Load();
    EXPECT_EQ(settings.InstallId.substr(0, 3), "I8P");
    ids.insert(settings.InstallId);
  }
  EXPECT_GT(ids.size(), 15u);
}

// --- The file's exact bytes --------------------------------------------------------------------------------------

TEST_F(AppSettingsTest, MirrorFileBytes) {
  // In registry mode with a folder, Save rewrites the mirror. Fields come in a fixed order with
  // SchemaVersion last, here still at its default of 1.
  AppSettings settings;
  settings.Load();
  settings.InstallId = "IRHab1";
  settings.LastDriverType = "usermode";
  settings.Save();
  EXPECT_EQ(ReadFileBytes(SettingsFile()),
            std::string("{\"_note\":\"") + kMirrorNote +
                "\",\"InstallId\":\"IRHab1\",\"LastDriverType\":\"usermode\",\"PreferredDriver\":\"\","
                "\"HelpDialogShown\":false,\"SchemaVersion\":1}");

  settings.HelpDialogShown = true;
  settings.SchemaVersion = 3;
  settings.PreferredDriver = "odd \"name\" C:\\x\tend";
  settings.Save();
  EXPECT_EQ(ReadFileBytes(SettingsFile()),
            std::string("{\"_note\":\"") + kMirrorNote +
                "\",\"InstallId\":\"IRHab1\",\"LastDriverType\":\"usermode\","
                "\"PreferredDriver\":\"odd \\\"name\\\" C:\\\\x\\tend\",\"HelpDialogShown\":true,\"SchemaVersion\":3}");
  // Save also writes the registry: booleans and numbers as DWORDs, strings raw with a trailing
  // NUL.
  EXPECT_EQ(registry.Find(kKey, "HelpDialogShown")->dword, 1u);
  EXPECT_EQ(registry.Find(kKey, "SchemaVersion")->dword, 3u);
  EXPECT_EQ(registry.Find(kKey, "PreferredDriver")->raw, settings.PreferredDriver + '\0');
}

// What the file says in File mode is what comes back, escapes included.
TEST_F(AppSettingsTest, FileModeRoundTripsAwkwardTexts) {
  // File mode, so that Load reads back what Save wrote to the file.
  registry.refuseWrites = true;
  AppSettings settings;
  settings.Load();
  // A control byte, a newline, quotes, a backslash and UTF-8 text must all survive the encoding
  // and decoding.
  settings.LastDriverType = "back\\slash \"quoted\" line\nbreak \x01 caf\xc3\xa9";
  settings.PreferredDriver = "replay";
  settings.HelpDialogShown = true;
  settings.Save();
  // Each further run loads and saves again, showing that rereading and rewriting is stable and
  // does not pile up escapes.
  for (int run = 0; run < 2; ++run) {
    AppSettings again;
    again.Load();
    EXPECT_EQ(again.LastDriverType, settings.LastDriverType);
    EXPECT_EQ(again.PreferredDriver, "replay");
    EXPECT_TRUE(again.HelpDialogShown);
    again.Save();
  }
}

// --- The tolerant file reader ------------------------------------------------------------------------------------

struct FileCase {
  // Expected field values after Load; fields absent from the content keep the defaults of empty,
  // false and 1.
  const char* name;
  const char* content;
  const char* installId;  // expected; nullptr: replaced by a new id
  const char* lastDriverType;
  const char* preferredDriver;
  bool helpDialogShown;
  int32_t schemaVersion;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class FileReading : public AppSettingsTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileReading, ReadsWhatItCan) {
  const FileCase& c = GetParam();
  // With the registry refused, Load falls back to the planted file.
  registry.refuseWrites = true;
  WriteFile(SettingsFile(), c.content);

  AppSettings settings;
  settings.Load();

  ASSERT_EQ(settings.StorageMode, StorageMode::File);
  if (c.installId) {
    EXPECT_EQ(settings.InstallId, c.installId);
    EXPECT_EQ(ReadFileBytes(SettingsFile()), c.content);  // a valid id leaves the file alone
  } else {
    EXPECT_EQ(settings.InstallId.substr(0, 3), "IRH");
    EXPECT_EQ(ReadFileBytes(SettingsFile()), settings.ToJson());  // a new id is saved at once
  }
  EXPECT_EQ(settings.LastDriverType, c.lastDriverType);
  EXPECT_EQ(settings.PreferredDriver, c.preferredDriver);
  EXPECT_EQ(settings.HelpDialogShown, c.helpDialogShown);
  EXPECT_EQ(settings.SchemaVersion, c.schemaVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileReading,
    ::testing::Values(
        FileCase{"Complete",
                 R"({"_note":"Primary settings file.","InstallId":"IRG0aZ","LastDriverType":"usermode",)"
                 R"("PreferredDriver":"kernel","HelpDialogShown":true,"SchemaVersion":2})",
                 "IRG0aZ", "usermode", "kernel", true, 2},
        FileCase{"QuotedNumber", R"({"InstallId":"IRG0aZ","SchemaVersion":"7"})", "IRG0aZ", "", "", false, 7},
        FileCase{"NonNumeric", R"({"InstallId":"IRG0aZ","SchemaVersion":seven})", "IRG0aZ", "", "", false, 1},
        FileCase{"SignAndBlanks", "{\"InstallId\":\"IRG0aZ\",\"SchemaVersion\":   +12\t}", "IRG0aZ", "", "", false,
                 12},
        FileCase{"Overflow", R"({"InstallId":"IRG0aZ","SchemaVersion":2147483648})", "IRG0aZ", "", "", false, 1},
        FileCase{"TitleCaseTrue", R"({"InstallId":"IRG0aZ","HelpDialogShown":True})", "IRG0aZ", "", "", false, 1},
        FileCase{"QuotedTrue", R"({"InstallId":"IRG0aZ","HelpDialogShown":"true"})", "IRG0aZ", "", "", true, 1},
        FileCase{"EscapesDecoded", R"({"InstallId":"IRG0aZ","LastDriverType":"a\\b\"c\u00e9"})", "IRG0aZ",
                 "a\\b\"c\xc3\xa9", "", false, 1},
        FileCase{"UnterminatedQuote", R"({"InstallId":"IRG0aZ","LastDriverType":"replay)", "IRG0aZ", "replay", "",
                 false, 1},
        // The failure ends the reading: what came before stays, what comes after keeps its default.
        FileCase{"TrailingBackslash", R"({"InstallId":"IRG0aZ","PreferredDriver":"x","LastDriverType":"repl\)",
                 "IRG0aZ", "", "", false, 1},
        FileCase{"ShortId", R"({"InstallId":"abc","LastDriverType":"usermode"})", nullptr, "usermode", "", false, 1},
        FileCase{"IdWithForeignCharacter", R"({"InstallId":"IRG-aZ"})", nullptr, "", "", false, 1},
        FileCase{"Empty", "", nullptr, "", "", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Registry mode reading ---------------------------------------------------------------------------------------

TEST_F(AppSettingsTest, RegistryValuesOfTheRightTypeAreUsed) {
  // Extra trailing NULs are cut off at the first NUL, giving exactly IRG0aZ; a DWORD of 1 reads as
  // true.
  registry.PutRawString(kKey, "InstallId", std::string("IRG0aZ\0\0", 8));
  registry.PutRawString(kKey, "LastDriverType", std::string("replay\0", 7));
  registry.PutRawString(kKey, "PreferredDriver", "");  // zero length counts as absent
  registry.PutDword(kKey, "HelpDialogShown", 1);
  registry.PutDword(kKey, "SchemaVersion", 4);
  WriteFile(SettingsFile(), R"({"InstallId":"FILEid","LastDriverType":"kernel"})");  // a mirror is never read

  AppSettings settings;
  settings.Load();
  // The registry values win over the planted file.
  EXPECT_EQ(settings.StorageMode, StorageMode::Registry);
  EXPECT_EQ(settings.InstallId, "IRG0aZ");
  EXPECT_EQ(settings.LastDriverType, "replay");
  EXPECT_EQ(settings.PreferredDriver, "");
  EXPECT_TRUE(settings.HelpDialogShown);
  EXPECT_EQ(settings.SchemaVersion, 4);
}

// plant writes one kind of unusable InstallId into the fake registry before Load.
struct BadIdCase {
  const char* name;
  void (*plant)(FakeRegistry&);
};
void PrintTo(const BadIdCase& c, std::ostream* out) { *out << c.name; }

class RegistryIdRepair : public AppSettingsTest, public ::testing::WithParamInterface<BadIdCase> {};

TEST_P(RegistryIdRepair, ReplacesAndSavesTheId) {
  GetParam().plant(registry);
  // A different clock stub, so the replacement's IRC prefix shows it was freshly made under the
  // current clock.
  CutListWriter::SetClockForTest(Dec2025);
  AppSettings settings;
  settings.Load();
  EXPECT_EQ(settings.InstallId.substr(0, 3), "IRC");
  EXPECT_TRUE(AppSettings::IsValidInstallId(settings.InstallId));
  // The repaired id is written back as a string, replacing a DWORD or binary value as well.
  EXPECT_EQ(registry.Find(kKey, "InstallId")->raw, settings.InstallId + '\0');
}

// An absent value, a value too short and a value of the wrong registry type all count as invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryIdRepair,
    ::testing::Values(BadIdCase{"Absent", [](FakeRegistry&) {}},
                      BadIdCase{"ThreeCharacters", [](FakeRegistry& r) { r.PutRawString(kKey, "InstallId", "abc"); }},
                      BadIdCase{"StoredAsDword", [](FakeRegistry& r) { r.PutDword(kKey, "InstallId", 123456); }},
                      BadIdCase{"StoredAsBinary", [](FakeRegistry& r) { r.PutBinary(kKey, "InstallId"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Ids -----------------------------------------------------------------------------------------------------------

TEST(InstallId, Validity) {
  // A valid id is six characters drawn from digits and both letter cases; too short, too long and
  // an underscore all fail.
  EXPECT_TRUE(AppSettings::IsValidInstallId("IRHab1"));
  EXPECT_TRUE(AppSettings::IsValidInstallId("000zzZ"));
  EXPECT_FALSE(AppSettings::IsValidInstallId(""));
  EXPECT_FALSE(AppSettings::IsValidInstallId("IRHab"));
  EXPECT_FALSE(AppSettings::IsValidInstallId("IRHab12"));
  EXPECT_FALSE(AppSettings::IsValidInstallId("IRH_b1"));
  EXPECT_FALSE(AppSettings::IsValidInstallId("IR\xc3\xa9" "1"));  // six bytes, five characters
}

TEST(InstallId, MonthPrefixAndUniformTail) {
  CutListWriter::SetClockForTest(May2026);
  std::map<char, int> counts;
  // Each count's standard deviation is about 17, so the bounds of 200 and 400 sit near six
  // deviations from 300; a uniform generator practically never crosses them.
  constexpr int kIds = 6200;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = AppSettings::NewInstallId();
    ASSERT_TRUE(AppSettings::IsValidInstallId(id)) << id;
    // The prefix depends only on the clock, so every id made under one clock shares it.
    ASSERT_EQ(id.substr(0, 3), "IRH");
    for (int k = 3; k < 6; ++k) ++counts[id[k]];
  }
  // This plain TEST has no fixture TearDown, so it resets the global clock itself.
  CutListWriter::SetClockForTest(nullptr);
  // 18600 draws over 62 characters: 300 each on average; every character appears, none dominates.
  EXPECT_EQ(counts.size(), 62u);
  for (const auto& [c, n] : counts) {
    EXPECT_GT(n, 200) << c;
    EXPECT_LT(n, 400) << c;
  }
}

}  // namespace
