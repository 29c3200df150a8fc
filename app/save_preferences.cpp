#include "app/save_preferences.h"

#include "app/pakon_scan_state.h"
#include "app/scan_preferences.h"
#include "base/log_directory.h"

std::string PreferenceSaveSettings::OutputDirectory() { return ScanPreferences::GetOutputDirectory(); }

// The window's selection, not the stored preference: at start-up the window shows colour negative whatever is
// stored, and a save must use the film type the operator sees.
int32_t PreferenceSaveSettings::CurrentFilmColor() { return PakonScan::s_filmColor; }

std::string PreferenceSaveSettings::LogDirectory() { return ::LogDirectory::Path(); }

bool PreferenceSaveSettings::SaveFullrollPositive() { return ScanPreferences::GetSaveFullrollPositive(); }

void InstallPreferenceSaveSettings() {
  static PreferenceSaveSettings settings;
  SavePipeline::SetSettings(&settings);
}
