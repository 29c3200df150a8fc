#include "app/background_threads.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "base/console.h"
#include "base/thread_name.h"

namespace BackgroundThreads {
namespace {

struct Registry {
  std::mutex lock;
  std::condition_variable ended;
  std::list<std::string> running;
};

// Never destroyed: a detached thread may still finish after static destructors would have run.
Registry& Threads() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void Start(const std::string& name, std::function<void()> body) {
  Registry& registry = Threads();
  std::list<std::string>::iterator entry;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    entry = registry.running.insert(registry.running.end(), name.empty() ? "(unnamed)" : name);
  }
  auto run = [name, entry, body = std::move(body)] {
    if (!name.empty()) SetCurrentThreadName(name);
    try {
      body();
    } catch (const std::exception& error) {
      Console::WriteLine("[" + (name.empty() ? std::string("THREAD") : name) + "] Exception: " + error.what());
    } catch (...) {
      Console::WriteLine("[" + (name.empty() ? std::string("THREAD") : name) + "] Exception: unknown");
    }
    Registry& registry = Threads();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.running.erase(entry);
    registry.ended.notify_all();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (...) {
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.running.erase(entry);
    throw;
  }
}

std::vector<std::string> Running() {
  Registry& registry = Threads();
  std::lock_guard<std::mutex> guard(registry.lock);
  return {registry.running.begin(), registry.running.end()};
}

bool WaitAll(std::chrono::milliseconds bound) {
  Registry& registry = Threads();
  std::unique_lock<std::mutex> guard(registry.lock);
  return registry.ended.wait_for(guard, bound, [&] { return registry.running.empty(); });
}

bool WaitFor(const std::string& name, std::chrono::milliseconds bound) {
  Registry& registry = Threads();
  std::unique_lock<std::mutex> guard(registry.lock);
  return registry.ended.wait_for(guard, bound, [&] {
    return std::find(registry.running.begin(), registry.running.end(), name) == registry.running.end();
  });
}

}  // namespace BackgroundThreads
