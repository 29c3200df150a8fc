// The developer hook library of the COM bridge: a path in the installation settings key (value
// "HookLibraryPath"), empty or missing by default, in which case nothing is loaded.
#pragma once

#include <string>

inline constexpr const char* kHookLibraryValue = "HookLibraryPath";

// Reads the value and hands it to the bridge; the program calls it once at start-up, before any connection.
// Returns the path handed over (empty when none is set).
std::string InstallComHookSetting();
