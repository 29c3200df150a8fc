/*
 * Starts a helper program on POSIX systems with posix_spawnp and polls for its end. Start builds a
 * null-terminated argv of the program name followed by the arguments, sends standard output and
 * error to /dev/null, and wraps the new process id in PosixChildProcess, whose WaitForExit checks
 * waitpid without blocking until the process ends or the time-out passes.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/child_process.h"

extern char** environ;

namespace PakonScan {
namespace {

class PosixChildProcess final : public ChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : pid_(pid) {}
  uint32_t Id() const override { return static_cast<uint32_t>(pid_); }

  // Polls every 20 ms instead of blocking, so the time-out holds; a wait error other than an
  // interruption gives none, as does the deadline. Example: timeoutMs 0 checks once and returns at
  // once.
  std::optional<int32_t> WaitForExit(uint32_t timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);  // as a shell reports a process ended by a signal
      }
      if (done < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t pid_;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> texts;
  texts.push_back(program);
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The texts vector owns the strings that argv points into, so it must outlive the spawn call.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int result = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) throw std::runtime_error("Cannot start " + program + ": " + std::strerror(result));
  return std::make_unique<PosixChildProcess>(pid);
}

}  // namespace PakonScan
