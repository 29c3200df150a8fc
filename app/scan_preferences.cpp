/*
 * Reads and writes the shared preferences through DeverezRegistry, giving each missing or unusable
 * value a default. Nothing is cached, so every getter returns what is stored at the moment of the
 * call.
 */
#include "app/scan_preferences.h"

#include "app/deverez_registry.h"

namespace ScanPreferences {
namespace {

constexpr const char* kDefaultOutputDirectory = "C:\\output\\";

// A missing value reads as 1, so each switch is on until stored as 0; SetSwitch stores only 0 or
// 1.
bool GetSwitch(const char* name) { return DeverezRegistry::GetDword(name, 1) != 0; }
void SetSwitch(const char* name, bool on) { DeverezRegistry::SetDword(name, on ? 1 : 0); }

}  // namespace

std::string GetOutputDirectory() {
  std::string directory = DeverezRegistry::GetString("OutputDirectory", "");
  // An empty stored string counts as missing: the default is written back, so later reads find it
  // stored.
  if (directory.empty()) {
    DeverezRegistry::SetString("OutputDirectory", kDefaultOutputDirectory);
    return kDefaultOutputDirectory;
  }
  if (directory.back() != '\\') directory += '\\';
  return directory;
}

void SetOutputDirectory(std::string_view directory) { DeverezRegistry::SetString("OutputDirectory", directory); }

int32_t GetFilmColor() {
  const int32_t value = DeverezRegistry::GetDword("FilmColor", 1);
  return value == 1 || value == 2 || value == 4 || value == 8 ? value : 1;
}

// Stored unchecked: a value such as 3 is kept, and GetFilmColor reads it back as 1.
void SetFilmColor(int32_t filmColor) { DeverezRegistry::SetDword("FilmColor", filmColor); }

bool GetSaveFullrollRgbi() { return GetSwitch("SaveFullrollRGBI"); }
void SetSaveFullrollRgbi(bool on) { SetSwitch("SaveFullrollRGBI", on); }
bool GetSaveFullrollRgb() { return GetSwitch("SaveFullrollRGB"); }
void SetSaveFullrollRgb(bool on) { SetSwitch("SaveFullrollRGB", on); }
bool GetSaveFullrollPositive() { return GetSwitch("SaveFullrollPositive"); }
void SetSaveFullrollPositive(bool on) { SetSwitch("SaveFullrollPositive", on); }
bool GetSaveNegativeFrames() { return GetSwitch("SaveNegativeFrames"); }
void SetSaveNegativeFrames(bool on) { SetSwitch("SaveNegativeFrames", on); }
bool GetSavePositiveFrames() { return GetSwitch("SavePositiveFrames"); }
void SetSavePositiveFrames(bool on) { SetSwitch("SavePositiveFrames", on); }
// Both switches default to on, so frames are wanted until both are stored as 0.
bool GetSaveFrames() { return GetSaveNegativeFrames() || GetSavePositiveFrames(); }

void SetAudioMuted() { DeverezRegistry::SetDword("AudioMuted", 1); }
void SetAudioUnmuted() { DeverezRegistry::SetDword("AudioMuted", 0); }

}  // namespace ScanPreferences
