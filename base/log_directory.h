// The folder every log and diagnostic file goes to, chosen once per process: "NORVALE-DEVEREZ-LOGS" under the
// desktop, the program's folder or the temporary folder, whichever first accepts a probe file; else ".".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace LogDirectory {

const std::string& Path();    // empty until Init has run
const std::string& Source();  // "desktop", "exe-dir", "temp" or "cwd"

// Makes the choice unless one was already made. Runs on the first thread before any other thread exists.
void Init();

struct Candidate {
  std::string base;    // UTF-8 folder; empty when the platform could not name it
  std::string source;  // "desktop", "exe-dir", "temp"
};

// The platform's candidates in order: desktop folder, the executable's folder, the temporary folder.
std::vector<Candidate> PlatformCandidates();

// Init over explicit candidates.
void InitFrom(const std::vector<Candidate>& candidates);

// Creates base\NORVALE-DEVEREZ-LOGS, writes and deletes ".probe" in it, and adopts it. Any failure: false.
bool TryUse(const std::string& base, const std::string& source);

// Test seams: a hook run before the probe is written (throw to make the candidate fail), and a reset.
void SetProbeHookForTest(std::function<void(const std::filesystem::path& folder)> hook);
void ResetForTest();

}  // namespace LogDirectory
