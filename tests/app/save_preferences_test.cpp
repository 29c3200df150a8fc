// The save pipeline's settings in the program: the operator's preferences, read at every call, and the log folder.
#include "app/save_preferences.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/scan_preferences.h"
#include "base/log_directory.h"
#include "tests/app/fake_registry.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(PreferenceSaveSettings, InstalledAtStartUpTheyFollowThePreferences) {
  FakeRegistry registry;
  TestSupport::TempFolder folder;
  LogDirectory::ResetForTest();
  LogDirectory::InitFrom({{folder.Path(), "temp"}});

  EXPECT_THROW(SavePipeline::Settings().OutputDirectory(), std::runtime_error);  // nothing installed yet
  InstallPreferenceSaveSettings();
  SavePipeline::ISaveSettings& settings = SavePipeline::Settings();
  EXPECT_EQ(settings.OutputDirectory(), "C:\\output\\");
  EXPECT_EQ(settings.CurrentFilmColor(), 1);
  ScanPreferences::SetFilmColor(4);
  ScanPreferences::SetOutputDirectory("D:\\scans");
  EXPECT_EQ(settings.CurrentFilmColor(), 4);
  EXPECT_EQ(settings.OutputDirectory(), "D:\\scans\\");
  EXPECT_EQ(settings.LogDirectory(), LogDirectory::Path());
  EXPECT_NE(settings.LogDirectory(), "");
  EXPECT_TRUE(settings.SaveFullrollPositive());
  ScanPreferences::SetSaveFullrollPositive(false);
  EXPECT_FALSE(settings.SaveFullrollPositive());

  SavePipeline::SetSettings(nullptr);
  LogDirectory::ResetForTest();
}

}  // namespace
