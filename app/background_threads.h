// The program's background threads ("DriverInit", "CrashRecovery", "LedWarmup", "AutoReprocess", the reprocess
// thread, the dialog watcher). Exit policy: they never keep the process alive and never meet static destructors.
// At shutdown the program signals them (the save pipeline's cancel request, the watcher's loop flag), waits for
// them with a bound, and then ends the process at once without running static destructors (on Windows with
// ExitProcess), so a thread still inside a long call cannot touch a destroyed object.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace BackgroundThreads {

// Runs `body` on a new thread named `name` (empty: unnamed). An exception leaving `body` is logged as
// "[<name>] Exception: <message>" and ends the thread.
void Start(const std::string& name, std::function<void()> body);

// The names of the threads still running ("(unnamed)" for unnamed ones).
std::vector<std::string> Running();

// Waits until every started thread has ended or `bound` has passed, and joins those that ended (here and in Start):
// true when none is left, not even winding down.
bool WaitAll(std::chrono::milliseconds bound);

// Waits until no thread named `name` runs or `bound` has passed, and joins those that ended; true when none runs.
bool WaitFor(const std::string& name, std::chrono::milliseconds bound);

}  // namespace BackgroundThreads
