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

struct Entry {
  std::string name;
  // Both under Registry::lock: `ended` is set by the thread itself once its body has returned, `thread` by Start
  // before that thread can take the lock.
  bool ended = false;
  std::thread thread;
};

struct Registry {
  std::mutex lock;
  std::condition_variable ended;
  std::list<Entry> threads;  // started and not yet joined
};

// Never destroyed: a thread still running at the exit is never joined, and its std::thread must not be destroyed.
Registry& Threads() {
  static Registry* registry = new Registry;
  return *registry;
}

bool IsRunning(const Entry& entry) { return !entry.ended; }

// Joins the threads whose body has returned. Such a thread is only winding down, so the join is short, and once it
// returns the thread is gone: ending the process while a thread is still in its own exit was seen to crash Wine.
void JoinEnded(std::unique_lock<std::mutex>& guard) {
  Registry& registry = Threads();
  std::list<Entry> ended;
  for (auto it = registry.threads.begin(); it != registry.threads.end();) {
    auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), registry.threads, it);
    it = next;
  }
  guard.unlock();
  for (Entry& entry : ended) entry.thread.join();
  guard.lock();
}

}  // namespace

void Start(const std::string& name, std::function<void()> body) {
  Registry& registry = Threads();
  std::unique_lock<std::mutex> guard(registry.lock);
  JoinEnded(guard);
  auto entry = registry.threads.insert(registry.threads.end(), Entry{name.empty() ? "(unnamed)" : name});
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
    entry->ended = true;
    registry.ended.notify_all();
  };
  try {
    entry->thread = std::thread(std::move(run));
  } catch (...) {
    registry.threads.erase(entry);
    throw;
  }
}

std::vector<std::string> Running() {
  Registry& registry = Threads();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::vector<std::string> names;
  for (const Entry& entry : registry.threads) {
    if (IsRunning(entry)) names.push_back(entry.name);
  }
  return names;
}

bool WaitAll(std::chrono::milliseconds bound) {
  Registry& registry = Threads();
  std::unique_lock<std::mutex> guard(registry.lock);
  registry.ended.wait_for(guard, bound, [&] {
    return std::none_of(registry.threads.begin(), registry.threads.end(), IsRunning);
  });
  JoinEnded(guard);
  return registry.threads.empty();
}

bool WaitFor(const std::string& name, std::chrono::milliseconds bound) {
  Registry& registry = Threads();
  std::unique_lock<std::mutex> guard(registry.lock);
  const auto runs = [&] {
    return std::any_of(registry.threads.begin(), registry.threads.end(),
                       [&](const Entry& entry) { return IsRunning(entry) && entry.name == name; });
  };
  registry.ended.wait_for(guard, bound, [&] { return !runs(); });
  JoinEnded(guard);
  return !runs();
}

}  // namespace BackgroundThreads
