/*
 * Scratch folders, a silenced console and repeated timing for the benchmark programs. BestSeconds
 * and MedianSeconds share one loop, Times, which returns its run times sorted ascending, and each
 * picks its figure from that list.
 */
#include "bench/bench_support.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Bench {

bool IsSmoke(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) return true;
  }
  return false;
}

Folder::Folder(const std::string& name) {
  const char* base = std::getenv("BENCH_DIR");
  // An unset or empty BENCH_DIR falls back to the system temporary directory. The process id
  // suffix keeps concurrent runs of the same benchmark apart.
  path_ = (base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
          (name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(path_);
}

Folder::~Folder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void Folder::Reset() const {
  // Only the entries go, so path_ stays valid for File. sync pushes the previous run's dirty pages
  // to disk, so their writeback does not fall inside the next timed body.
  for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
  ::sync();
}

std::string Folder::File(const std::string& name) const { return (path_ / name).string(); }

namespace {

class NullWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

}  // namespace

// Keeps whatever SetOut hands back and reinstalls it in the destructor, so the previous writer
// returns when this object goes out of scope.
QuietConsole::QuietConsole() : previous_(Console::SetOut(std::make_shared<NullWriter>())) {}

QuietConsole::~QuietConsole() { Console::SetOut(previous_); }

namespace {

std::vector<double> Times(int repeats, const std::function<void()>& prepare, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    if (prepare) prepare();
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Ascending order puts the fastest run first. Callers must pass at least one repeat, since both
  // users index into this list.
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace

double BestSeconds(int repeats, const std::function<void()>& prepare, const std::function<void()>& body) {
  return Times(repeats, prepare, body).front();
}

double MedianSeconds(int repeats, const std::function<void()>& prepare, const std::function<void()>& body) {
  const std::vector<double> times = Times(repeats, prepare, body);
  // With an even count this takes the upper of the two middle runs, for example index 2 of 4.
  return times[times.size() / 2];
}

void Report(const std::string& what, double ratio, double target, double seconds, double referenceSeconds) {
  std::printf("%s: %.2f (target >= %.2f) %s  [%.4f s vs reference %.4f s]\n", what.c_str(), ratio, target,
              ratio >= target ? "met" : "BELOW TARGET", seconds, referenceSeconds);
  std::fflush(stdout);
}

}  // namespace Bench
