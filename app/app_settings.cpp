/*
 * Keeps the installation's settings in one of three places chosen at load: registry values with a
 * JSON mirror file, the JSON file alone, or memory only. Load clears the values and tries a
 * registry write, then a probe file in the settings folder. It reads from whichever storage
 * accepted the test, and if the stored install id is missing or malformed it makes a new one and
 * saves it. Save writes to the chosen storage and, in registry mode, also rewrites the mirror from
 * ToJson. Registry and file-system failures become defaults or are swallowed rather than passed to
 * the caller.
 */
#include "app/app_settings.h"

#include <filesystem>
#include <random>

#include "app/registry.h"
#include "app/settings_json_reader.h"
#include "app/shell_folder.h"
#include "base/console.h"
#include "base/cut_list_writer.h"
#include "base/file.h"
#include "base/json_text.h"
#include "base/path_text.h"
#include "base/utc_time.h"

namespace fs = std::filesystem;

namespace {

// 62 characters; the random part of an id draws from all of them, while the time part uses only
// the first 36 as base-36 digits.
constexpr std::string_view kIdAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* kMirrorNote = "This file is read-only mirror for easy viewing. Real config lives in registry.";
constexpr const char* kPrimaryNote = "Primary settings file.";

// Gives no path when the platform reports no AppData folder or an empty one, which rules out file
// storage.
std::optional<std::string> ComputeSettingsFilePath() {
  const std::optional<std::string> appData = Win32::GetFolderPath(Win32::kCsidlAppData);
  if (!appData || appData->empty()) return std::nullopt;
  return PathToUtf8(PathFromUtf8(*appData) / "Merrow" / "NORVALEDEVEREZ" / "SCANNER" / "settings.json");
}

// The folder of the settings file can be created and written to.
bool FolderAcceptsFiles(const std::string& settingsFilePath) {
  try {
    const fs::path folder = PathFromUtf8(settingsFilePath).parent_path();
    fs::create_directories(folder);
    // Writing and removing a probe proves write access that create_directories alone does not;
    // remove yields true only when the probe existed and was deleted, and any throw gives false.
    const fs::path probe = folder / "_writetest.tmp";
    WriteFileBytes(PathToUtf8(probe), "1", 1);
    return fs::remove(probe);
  } catch (...) {
    return false;
  }
}

}  // namespace

void AppSettings::Load() {
  // Cleared first so that values absent from the chosen storage do not keep what an earlier Load
  // left.
  InstallId.clear();
  LastDriverType.clear();
  PreferredDriver.clear();
  SchemaVersion = 1;

  SettingsFilePath = ComputeSettingsFilePath();
  // The registry wins whenever its test write succeeds; the file is used only when the registry
  // refuses and the folder takes a probe file.
  if (Registry::Current().TestWrite(kKeyPath, "_WriteTest")) {
    StorageMode = ::StorageMode::Registry;
    ReadRegistry();
    Console::WriteLine("[SETTINGS] Storage: Registry (mirror: " + SettingsFilePath.value_or("none") + ")");
  } else if (SettingsFilePath && FolderAcceptsFiles(*SettingsFilePath)) {
    StorageMode = ::StorageMode::File;
    ReadFile();
    Console::WriteLine("[SETTINGS] Storage: File (" + *SettingsFilePath + ")");
  } else {
    StorageMode = ::StorageMode::None;
    // Dropped so that Save in this mode never tries a file.
    SettingsFilePath.reset();
    Console::WriteLine("[SETTINGS] Storage: None (in-memory only)");
  }

  // A first run, an empty id and a damaged id all land here; the new id is saved at once, which in
  // None mode changes only memory.
  if (!IsValidInstallId(InstallId)) {
    InstallId = NewInstallId();
    Save();
  }
}

void AppSettings::ReadRegistry() {
  IRegistry& registry = Registry::Current();
  InstallId = registry.ReadString(kKeyPath, "InstallId").value_or("");
  LastDriverType = registry.ReadString(kKeyPath, "LastDriverType").value_or("");
  PreferredDriver = registry.ReadString(kKeyPath, "PreferredDriver").value_or("");
  // Any nonzero DWORD reads as true, a missing one as false.
  HelpDialogShown = registry.ReadDword(kKeyPath, "HelpDialogShown").value_or(0) != 0;
  SchemaVersion = static_cast<int32_t>(registry.ReadDword(kKeyPath, "SchemaVersion").value_or(1));
}

// Each member is assigned right after its lookup; a failure ends the reading and keeps what was read before it.
void AppSettings::ReadFile() {
  try {
    const fs::path path = PathFromUtf8(*SettingsFilePath);
    // With no file yet the cleared values stay, and the id check in Load then writes the file.
    if (!fs::exists(path)) return;
    const std::string text = ReadFileText(*SettingsFilePath);

    InstallId = SettingsJsonReader::Find(text, "InstallId").value_or("");
    LastDriverType = SettingsJsonReader::Find(text, "LastDriverType").value_or("");
    PreferredDriver = SettingsJsonReader::Find(text, "PreferredDriver").value_or("");
    // Only the exact text true sets the flag; a missing key compares unequal and gives false.
    HelpDialogShown = SettingsJsonReader::Find(text, "HelpDialogShown") == "true";
    const std::optional<std::string> schema = SettingsJsonReader::Find(text, "SchemaVersion");
    SchemaVersion = schema ? SettingsJsonReader::ParseInt32(*schema).value_or(1) : 1;
  } catch (...) {
    // A damaged file leaves the defaults; the id check after loading repairs the file.
  }
}

void AppSettings::Save() {
  switch (StorageMode) {
    case ::StorageMode::Registry: {
      // Each value in its own open-write-close step; one that cannot be written does not stop the others.
      IRegistry& registry = Registry::Current();
      registry.WriteString(kKeyPath, "InstallId", InstallId);
      registry.WriteString(kKeyPath, "LastDriverType", LastDriverType);
      registry.WriteString(kKeyPath, "PreferredDriver", PreferredDriver);
      registry.WriteDword(kKeyPath, "HelpDialogShown", HelpDialogShown ? 1 : 0);
      registry.WriteDword(kKeyPath, "SchemaVersion", static_cast<uint32_t>(SchemaVersion));
      // The mirror is written after the registry values, so it shows the same state.
      if (SettingsFilePath) WriteFile();
      break;
    }
    case ::StorageMode::File:
      if (SettingsFilePath) WriteFile();
      break;
    case ::StorageMode::None:
      break;
  }
}

void AppSettings::WriteFile() const {
  try {
    const fs::path path = PathFromUtf8(*SettingsFilePath);
    fs::create_directories(path.parent_path());
    const std::string json = ToJson();
    WriteFileBytes(*SettingsFilePath, json.data(), json.size());
  } catch (...) {
    // The registry copy, when there is one, stays written; nothing else to do without a log line to give.
  }
}

std::string AppSettings::ToJson() const {
  // Strings pass through JsonEscape, while the flag and the schema number are written bare, making
  // one line ending in ,"SchemaVersion":1}.
  std::string json = "{\"_note\":\"";
  json += StorageMode == ::StorageMode::Registry ? kMirrorNote : kPrimaryNote;
  json += "\",\"InstallId\":\"" + JsonEscape(InstallId);
  json += "\",\"LastDriverType\":\"" + JsonEscape(LastDriverType);
  json += "\",\"PreferredDriver\":\"" + JsonEscape(PreferredDriver);
  json += "\",\"HelpDialogShown\":";
  json += HelpDialogShown ? "true" : "false";
  json += ",\"SchemaVersion\":" + std::to_string(SchemaVersion) + "}";
  return json;
}

std::string AppSettings::JsonEscape(std::string_view text) { return EscapeJsonText(text); }

bool AppSettings::IsValidInstallId(std::string_view id) {
  if (id.size() != 6) return false;
  for (const char c : id) {
    if (kIdAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string AppSettings::NewInstallId() {
  const UtcTime now = UtcFromUnixMs(CutListWriter::NowMs());
  // Worked: months 24289 gives 24289 % 36 = 25 ('P'), then 674 % 36 = 26 ('Q'), then 18 ('I'), so
  // the id starts "IQP", with the most significant digit at index 0.
  int months = now.year * 12 + now.month;
  std::string id(6, '0');
  for (int i = 2; i >= 0; --i) {
    id[i] = kIdAlphabet[months % 36];
    months /= 36;
  }
  // Per thread, seeded once by the platform's entropy source; uniform over the 62 characters.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(kIdAlphabet.size()) - 1);
  for (int i = 3; i < 6; ++i) id[i] = kIdAlphabet[pick(generator)];
  return id;
}
