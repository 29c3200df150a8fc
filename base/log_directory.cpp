#include "base/log_directory.h"


#include "base/file.h"
#include "base/path_text.h"

namespace LogDirectory {
namespace {
std::string g_path;
std::string g_source;
std::function<void(const std::filesystem::path&)> g_probeHook;
}  // namespace

const std::string& Path() { return g_path; }
const std::string& Source() { return g_source; }

void Init() {
  if (!g_path.empty()) return;
  InitFrom(PlatformCandidates());
}

void InitFrom(const std::vector<Candidate>& candidates) {
  if (!g_path.empty()) return;
  for (const Candidate& candidate : candidates) {
    if (TryUse(candidate.base, candidate.source)) return;
  }
  // Last resort, cannot fail: the current directory itself, no subfolder, no probe.
  g_path = ".";
  g_source = "cwd";
}

bool TryUse(const std::string& base, const std::string& source) {
  if (base.empty()) return false;
  try {
    const std::filesystem::path folder = PathFromUtf8(base) / "NORVALE-DEVEREZ-LOGS";
    std::filesystem::create_directories(folder);
    if (g_probeHook) g_probeHook(folder);
    const std::filesystem::path probe = folder / ".probe";
    WriteFileBytes(PathToUtf8(probe), "", 0);
    std::filesystem::remove(probe);
    g_path = PathToUtf8(folder);
    g_source = source;
    return true;
  } catch (...) {
    // A folder we cannot use is simply skipped; there is no log yet to report it to.
    return false;
  }
}

void SetProbeHookForTest(std::function<void(const std::filesystem::path&)> hook) { g_probeHook = std::move(hook); }

void ResetForTest() {
  g_path.clear();
  g_source.clear();
  g_probeHook = nullptr;
}

}  // namespace LogDirectory
