/*
 * Names the settings' storage mode, with "None" for any value outside the three cases. Records the
 * last driver type and saves every setting at once.
 */
#include "app/discovery_settings.h"

std::string AppDiscoverySettings::StorageModeName() const {
  switch (settings_.StorageMode) {
    case StorageMode::Registry: return "Registry";
    case StorageMode::File: return "File";
    case StorageMode::None: return "None";
  }
  return "None";
}

void AppDiscoverySettings::SaveLastDriverType(const std::string& type) {
  settings_.LastDriverType = type;
  settings_.Save();
}
