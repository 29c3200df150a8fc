// Under Wine: settings and preferences through the real registry (advapi32) and the real application-data folder.
// RegistryOracle.* leaves known values behind for registry_oracle.sh, which reads them back with reg.exe.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_settings.h"
#include "app/registry.h"
#include "app/scan_preferences.h"
#include "app/shell_folder.h"
#include "base/path_text.h"
#include "tests/support/file_bytes.h"

namespace {

// Preferences key under HKEY_CURRENT_USER; the settings key below it is where AppSettings stores
// its values.
constexpr const wchar_t* kPreferencesKey = L"SOFTWARE\\Norvale";
constexpr const wchar_t* kSettingsKey = L"SOFTWARE\\Merrow\\NORVALEDEVEREZ\\SCANNER";

// The result is ignored, so SetUp carries on when the key is already absent.
void DeleteKey(const wchar_t* key) { RegDeleteKeyW(HKEY_CURRENT_USER, key); }

// Plants a value the program never writes itself (wrong types, odd strings).
void Plant(const wchar_t* keyPath, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // ASSERT_ in a void helper only returns from Plant: the failure is recorded, but the calling
  // test keeps running.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes any NUL, e.g. L"4" with size 4 is two UTF-16 units.
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

struct RawValue {
  // Stays REG_NONE when the key cannot be opened.
  DWORD type = REG_NONE;
  std::wstring text;  // REG_SZ data as stored, NUL included
  DWORD size = 0;
};

RawValue Query(const wchar_t* keyPath, const wchar_t* name) {
  RawValue value;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  wchar_t buffer[512] = {};
  // 512 wide characters is 1024 bytes. After success the size holds the bytes stored, and halving
  // it keeps the NUL in text, so tests can check the stored length.
  value.size = sizeof buffer;
  if (RegQueryValueExW(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(buffer), &value.size) ==
      ERROR_SUCCESS) {
    value.text.assign(buffer, value.size / sizeof(wchar_t));
  }
  RegCloseKey(key);
  return value;
}

class RealRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both keys are deleted before each test so that defaults and first writes are seen; nothing
    // is deleted afterwards.
    DeleteKey(kPreferencesKey);
    DeleteKey(kSettingsKey);
  }
};

TEST_F(RealRegistry, PreferencesDefaultsAndTheFirstOutputDirectory) {
  EXPECT_EQ(ScanPreferences::GetFilmColor(), 1);
  EXPECT_TRUE(ScanPreferences::GetSavePositiveFrames());
  // Reading the output directory when none is stored writes the default as REG_SZ: the value is
  // absent before the get and present after it.
  EXPECT_EQ(Query(kPreferencesKey, L"OutputDirectory").type, static_cast<DWORD>(REG_NONE));
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), "C:\\output\\");
  const RawValue stored = Query(kPreferencesKey, L"OutputDirectory");
  EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored.text, std::wstring(L"C:\\output\\", 11));  // NUL counted in the size
}

TEST_F(RealRegistry, PreferencesRoundTripWithTheirStoredForms) {
  ScanPreferences::SetOutputDirectory("D:\\scans");
  // The stored form has no trailing backslash; the getter adds it. That is why 18 bytes means nine
  // UTF-16 units for "D:\scans" plus NUL.
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), "D:\\scans\\");
  EXPECT_EQ(Query(kPreferencesKey, L"OutputDirectory").size, 18u);  // eight characters and the NUL

  ScanPreferences::SetOutputDirectory("E:\\r\xc3\xb6lls \xe6\x97\xa5\xe6\x9c\xac");  // "E:\röll 日本"
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), "E:\\r\xc3\xb6lls \xe6\x97\xa5\xe6\x9c\xac\\");
  // The UTF-8 input is stored as UTF-16, with each non-ASCII character here taking one unit.
  EXPECT_EQ(Query(kPreferencesKey, L"OutputDirectory").text, std::wstring(L"E:\\r\u00f6lls \u65e5\u672c") + L'\0');

  ScanPreferences::SetFilmColor(8);
  EXPECT_EQ(ScanPreferences::GetFilmColor(), 8);
  ScanPreferences::SetFilmColor(3);
  // 8 is kept, but 3 reads back as the default 1.
  EXPECT_EQ(ScanPreferences::GetFilmColor(), 1);
  ScanPreferences::SetSaveFullrollPositive(false);
  EXPECT_FALSE(ScanPreferences::GetSaveFullrollPositive());
  // Booleans are stored as REG_DWORD.
  EXPECT_EQ(Query(kPreferencesKey, L"SaveFullrollPositive").type, static_cast<DWORD>(REG_DWORD));
}

TEST_F(RealRegistry, WrongTypesAndEmptyStringsReadAsDefaults) {
  // A REG_SZ where a number or flag is expected reads as the default, as does an empty REG_SZ
  // directory.
  Plant(kPreferencesKey, L"FilmColor", REG_SZ, L"4", 4);
  Plant(kPreferencesKey, L"SaveNegativeFrames", REG_SZ, L"0", 4);
  Plant(kPreferencesKey, L"OutputDirectory", REG_SZ, L"", 0);
  EXPECT_EQ(ScanPreferences::GetFilmColor(), 1);
  EXPECT_TRUE(ScanPreferences::GetSaveNegativeFrames());
  EXPECT_EQ(ScanPreferences::GetOutputDirectory(), "C:\\output\\");

  const DWORD number = 123456;
  // An InstallId stored as a DWORD is not accepted: Load produces a valid id and rewrites it as
  // REG_SZ.
  Plant(kSettingsKey, L"InstallId", REG_DWORD, &number, sizeof number);
  Plant(kSettingsKey, L"LastDriverType", REG_SZ, L"replay\0\0", 16);  // trailing NULs are dropped
  AppSettings settings;
  settings.Load();
  EXPECT_TRUE(AppSettings::IsValidInstallId(settings.InstallId));
  EXPECT_EQ(settings.LastDriverType, "replay");
  EXPECT_EQ(Query(kSettingsKey, L"InstallId").type, static_cast<DWORD>(REG_SZ));
}

TEST_F(RealRegistry, SettingsLiveInTheRegistryWithAMirrorFile) {
  AppSettings settings;
  settings.Load();
  ASSERT_EQ(settings.StorageMode, StorageMode::Registry);
  // Load leaves no "_WriteTest" value behind in the key.
  EXPECT_EQ(Query(kSettingsKey, L"_WriteTest").type, static_cast<DWORD>(REG_NONE));
  const std::optional<std::string> appData = Win32::GetFolderPath(Win32::kCsidlAppData);
  ASSERT_TRUE(appData.has_value());
  ASSERT_TRUE(settings.SettingsFilePath.has_value());
  EXPECT_EQ(*settings.SettingsFilePath, *appData + "\\Merrow\\NORVALEDEVEREZ\\SCANNER\\settings.json");
  // The mirror file under the application-data folder holds exactly ToJson's bytes once Load is
  // done.
  EXPECT_EQ(ReadFileBytes(PathFromUtf8(*settings.SettingsFilePath)), settings.ToJson());

  settings.PreferredDriver = "kernel";
  settings.HelpDialogShown = true;
  settings.SchemaVersion = 2;
  settings.Save();

  // A fresh object loaded after Save reads back every changed field and keeps the same id.
  AppSettings again;
  again.Load();
  EXPECT_EQ(again.InstallId, settings.InstallId);
  EXPECT_EQ(again.PreferredDriver, "kernel");
  EXPECT_TRUE(again.HelpDialogShown);
  EXPECT_EQ(again.SchemaVersion, 2);
  // Widening byte by byte gives the right UTF-16 only because the id is ASCII.
  const std::wstring id(again.InstallId.begin(), again.InstallId.end());  // ASCII
  EXPECT_EQ(Query(kSettingsKey, L"InstallId").text, id + L'\0');
}

// Values for the reg.exe check that follows this program (see registry_oracle.sh); nothing is cleaned up.
TEST(RegistryOracle, LeavesKnownValues) {
  // There is no fixture here, so the keys are deleted by hand; the values set below are what the
  // script reads back.
  DeleteKey(kPreferencesKey);
  DeleteKey(kSettingsKey);
  ScanPreferences::SetOutputDirectory("D:\\scans");
  ScanPreferences::SetFilmColor(4);
  ScanPreferences::SetSaveNegativeFrames(false);
  ScanPreferences::SetAudioMuted();

  AppSettings settings;
  settings.Load();
  ASSERT_EQ(settings.StorageMode, StorageMode::Registry);
  settings.InstallId = "IRHab1";
  settings.LastDriverType = "replay";
  settings.PreferredDriver = "usermode";
  settings.HelpDialogShown = true;
  settings.Save();
}

}  // namespace
