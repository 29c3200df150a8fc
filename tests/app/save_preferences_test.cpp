// The save pipeline's settings in the program: the operator's preferences, read at every call, and the log folder.
#include "app/save_preferences.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/pakon_scan_state.h"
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
  // The film type is the window's selection: a stored preference alone (the window starts with colour negative
  // whatever is stored) does not change what a save uses.
  ScanPreferences::SetFilmColor(4);
  EXPECT_EQ(settings.CurrentFilmColor(), 1);
  PakonScan::s_filmColor = 8;
  EXPECT_EQ(settings.CurrentFilmColor(), 8);
  PakonScan::s_filmColor = 1;
  ScanPreferences::SetOutputDirectory("D:\\scans");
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
