// Native candidates, so the portable code and its tests run on Linux: ~/Desktop, the executable's folder, $TMPDIR
// or /tmp.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/log_directory.h"

namespace LogDirectory {

std::vector<Candidate> PlatformCandidates() {
  std::vector<Candidate> candidates;
  const char* home = std::getenv("HOME");
  candidates.push_back({home ? std::string(home) + "/Desktop" : std::string(), "desktop"});
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  candidates.push_back({error ? std::string() : exe.parent_path().string(), "exe-dir"});
  const char* tmp = std::getenv("TMPDIR");
  candidates.push_back({tmp && *tmp ? tmp : "/tmp", "temp"});
  return candidates;
}

}  // namespace LogDirectory
