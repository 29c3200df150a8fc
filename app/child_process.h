// Starting a helper program and waiting for it with a time-out. The program is started directly, never through a
// shell, so no character of an argument can change what runs; it gets no window and its output is discarded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PakonScan {

class ChildProcess {
 public:
  // Looks `program` up as the system does for a bare name (the search path; on Windows also the program's and the
  // current folder) and starts it with `arguments`. Throws std::runtime_error with the system's reason when it
  // cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments);

  // Releasing the object neither stops nor waits for the process.
  virtual ~ChildProcess() = default;
  virtual uint32_t Id() const = 0;
  // The exit code when the process ends within `timeoutMs`; none when it is still running. Once.
  virtual std::optional<int32_t> WaitForExit(uint32_t timeoutMs) = 0;
};

// The Windows command line for the arguments (the program first): each quoted where it must be, so that the
// program's argument parser gives back exactly these texts.
std::string WindowsCommandLine(const std::vector<std::string>& arguments);

}  // namespace PakonScan
