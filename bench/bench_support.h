// Shared by the benchmark programs: a scratch folder, best-of timing and the ratio line each program prints.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/console.h"

namespace Bench {

// "--smoke" among the arguments: the short run CI makes.
bool IsSmoke(int argc, char** argv);

// A folder under the temporary directory (or $BENCH_DIR), removed with everything in it at the end.
class Folder {
 public:
  explicit Folder(const std::string& name);
  ~Folder();
  std::string File(const std::string& name) const;
  const std::filesystem::path& Path() const { return path_; }
  // Removes the folder's files and flushes dirty pages, so the next timed run starts from the same state.
  void Reset() const;

 private:
  std::filesystem::path path_;
};

// Drops the program's standard output while it lives (the gather and the cleanup log every step).
class QuietConsole {
 public:
  QuietConsole();
  ~QuietConsole();

 private:
  std::shared_ptr<TextWriter> previous_;
};

// Runs prepare (untimed) then body (timed) repeats times; returns the fastest body in seconds.
double BestSeconds(int repeats, const std::function<void()>& prepare, const std::function<void()>& body);
// The median of repeats timed runs, for work too short for a best-of to be stable.
double MedianSeconds(int repeats, const std::function<void()>& prepare, const std::function<void()>& body);

// Prints "<what>: <ratio> (target >= <target>) <verdict>" with the two timings.
void Report(const std::string& what, double ratio, double target, double seconds, double referenceSeconds);

}  // namespace Bench
