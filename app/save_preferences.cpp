#include "app/save_preferences.h"

#include "app/scan_preferences.h"
#include "base/log_directory.h"

std::string PreferenceSaveSettings::OutputDirectory() { return ScanPreferences::GetOutputDirectory(); }

int32_t PreferenceSaveSettings::CurrentFilmColor() { return ScanPreferences::GetFilmColor(); }

std::string PreferenceSaveSettings::LogDirectory() { return ::LogDirectory::Path(); }

bool PreferenceSaveSettings::SaveFullrollPositive() { return ScanPreferences::GetSaveFullrollPositive(); }

void InstallPreferenceSaveSettings() {
  static PreferenceSaveSettings settings;
  SavePipeline::SetSettings(&settings);
}
