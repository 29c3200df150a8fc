// The values that belong to one installation rather than to the operator: installation id, last and preferred
// driver, whether the driver-help dialog was shown, and the schema version. Load picks once where they live: the
// registry (with a one-line JSON mirror for reading), the JSON file alone when the registry refuses writes, or
// memory only. No failure of the registry or the file system reaches the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class StorageMode : int32_t {
  Registry = 0,  // registry values are the primary copy, "settings.json" a mirror
  File = 1,      // "settings.json" is the primary copy
  None = 2,      // values live in memory until the process ends
};

class AppSettings {
 public:
  // HKEY_CURRENT_USER key of the values.
  static constexpr const char* kKeyPath = "SOFTWARE\\Merrow\\NORVALEDEVEREZ\\SCANNER";

  // Chooses the storage, reads the values and makes sure a valid id exists (a new one is saved at once). Logs one
  // "[SETTINGS] " line.
  void Load();
  // Writes every value to the chosen storage.
  void Save();

  static std::string JsonEscape(std::string_view text);
  // Six characters, all from 0-9, A-Z, a-z.
  static bool IsValidInstallId(std::string_view id);
  // Three base-36 digits of year x 12 + month (UTC, program clock), then three random characters of the 62.
  static std::string NewInstallId();

  // The single line of "settings.json", without a line end.
  std::string ToJson() const;

  // Assigned directly by their users, who call Save afterwards.
  std::string InstallId;
  std::string LastDriverType;
  std::string PreferredDriver;
  std::optional<std::string> SettingsFilePath;  // full path of "settings.json"; none without a usable folder
  ::StorageMode StorageMode = ::StorageMode::None;
  int32_t SchemaVersion = 1;
  bool HelpDialogShown = false;

 private:
  void ReadRegistry();
  void ReadFile();
  void WriteFile() const;
};
