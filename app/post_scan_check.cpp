#include "app/post_scan_check.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/child_process.h"
#include "base/console.h"

namespace PakonScan {
namespace {

constexpr uint32_t kWaitMs = 30000;
std::atomic<uint32_t> g_waitMs{kWaitMs};

// Waiters still running. The waiters are detached (a check that hangs must not hold the program open at exit), so
// tests need another way to know they are done.
std::mutex g_waitersLock;
std::condition_variable g_waitersDone;
int g_waiters = 0;

void Waiter(std::unique_ptr<ChildProcess> process, uint32_t waitMs) {
  try {
    if (const std::optional<int32_t> code = process->WaitForExit(waitMs)) {
      Console::WriteLine("[PakonScan] Post-scan check exited: code=" + std::to_string(*code));
    }
  } catch (...) {
    // A background thread ends quietly.
  }
  std::lock_guard<std::mutex> hold(g_waitersLock);
  --g_waiters;
  g_waitersDone.notify_all();
}

}  // namespace

void SpawnPostScanCheck(const std::string& scanFolder) {
  std::unique_ptr<ChildProcess> process;
  try {
    process = ChildProcess::Start("python3", {"tools/validate_scan.py", scanFolder});
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[PakonScan] Post-scan check failed to launch: ") + error.what());
    return;
  }
  Console::WriteLine("[PakonScan] Post-scan check spawned: PID=" + std::to_string(process->Id()));
  try {
    {
      std::lock_guard<std::mutex> hold(g_waitersLock);
      ++g_waiters;
    }
    std::thread(Waiter, std::move(process), g_waitMs.load()).detach();
  } catch (const std::exception& error) {
    std::lock_guard<std::mutex> hold(g_waitersLock);
    --g_waiters;
    Console::WriteLine(std::string("[PakonScan] Post-scan check not awaited: ") + error.what());
  }
}

void SetPostScanCheckWaitForTest(uint32_t milliseconds) { g_waitMs.store(milliseconds); }

void WaitForPostScanCheckWaitersForTest() {
  std::unique_lock<std::mutex> hold(g_waitersLock);
  g_waitersDone.wait(hold, [] { return g_waiters == 0; });
}

}  // namespace PakonScan
