// The program's entry point and its start-up helpers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace PakonScan {

// Runs the program with its arguments (without the program name); returns the process exit code. The caller
// ends the process with it at once (see BackgroundThreads for why static destructors must not run).
int Main(const std::vector<std::string>& args);

// Terminates every process whose executable file name equals `exeName` (ignoring case); true when at least one
// was opened for termination. Windows only.
bool KillProcessesByName(const std::string& exeName);

// How long shutdown waits for the background threads before the process ends anyway.
inline constexpr std::chrono::milliseconds kBackgroundThreadsExitBound{10000};

// What is left of kBackgroundThreadsExitBound, counted from the first call (the window's shutdown): every wait of the
// exit (the scanner save before the connection closes, then all background threads) comes out of the one bound.
// UI thread only.
std::chrono::milliseconds ExitBoundLeft();

}  // namespace PakonScan
