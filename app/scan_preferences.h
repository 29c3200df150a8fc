// Typed accessors with defaults over the preference values that several parts of the program share. Every call
// reads or writes the registry at that moment, so a change takes effect at the next read anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ScanPreferences {

// "OutputDirectory": always ends in a backslash (the stored value keeps its form). When nothing is stored,
// "C:\output\" is stored and returned.
std::string GetOutputDirectory();
void SetOutputDirectory(std::string_view directory);

// "FilmColor": 1, 2, 4 or 8 (a FilmColor value); anything else stored reads as 1.
int32_t GetFilmColor();
void SetFilmColor(int32_t filmColor);

// The save switches, on unless stored as 0.
bool GetSaveFullrollRgbi();
void SetSaveFullrollRgbi(bool on);
bool GetSaveFullrollRgb();
void SetSaveFullrollRgb(bool on);
bool GetSaveFullrollPositive();
void SetSaveFullrollPositive(bool on);
bool GetSaveNegativeFrames();
void SetSaveNegativeFrames(bool on);
bool GetSavePositiveFrames();
void SetSavePositiveFrames(bool on);
// Whether frames are saved at all: either frame switch on.
bool GetSaveFrames();

// "AudioMuted": 1 / 0.
void SetAudioMuted();
void SetAudioUnmuted();

}  // namespace ScanPreferences
