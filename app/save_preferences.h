// The save pipeline's settings in the running program: the output directory preference (read from the registry at
// every call), the film type selected in the main window and the log folder chosen at start-up. Installed with
// SavePipeline::SetSettings before the first save.
#pragma once

#include <cstdint>
#include <string>

#include "output/save_host.h"

class PreferenceSaveSettings final : public SavePipeline::ISaveSettings {
 public:
  std::string OutputDirectory() override;
  int32_t CurrentFilmColor() override;
  std::string LogDirectory() override;
  // The DWORD "SaveFullrollPositive" of the preferences key: not 0 (the default 1) writes the corrected positive.
  bool SaveFullrollPositive() override;
};

// The program's one instance, installed for the process's life.
void InstallPreferenceSaveSettings();
