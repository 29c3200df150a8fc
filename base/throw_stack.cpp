#include "base/throw_stack.h"

#include <cxxabi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/thread_name.h"

namespace {

constexpr int kRecords = 64;
// Enough to reach from a callback's throw back to its thread's start. The walk costs about as much as a shallow
// throw itself, and more with every frame: a fixed bound keeps the throws of readers and parsers cheap.
constexpr int kFramesPerThrow = 24;

// One throw, in a ring that every thread shares: a thread-local table would be allocated on a thread's first throw
// by the Windows runtime's emulated thread storage, and a throw of std::bad_alloc must not need memory. Each field
// is atomic, so readers and a writer that overtakes them never race; `version` makes a sequence lock of them: a
// writer (the throwing thread, or one forgetting the record) makes it odd, stores the fields (release) and makes it
// even again, and a reader that loaded the fields (acquire) between two loads of the same even version has copied
// one whole throw.
struct ThrowRecord {
  std::atomic<uint32_t> version{0};
  std::atomic<uint64_t> ticket{0};  // the throw's place in the process's order of throws; 0: never written
  std::atomic<uintptr_t> thread{0};
  std::atomic<const void*> object{nullptr};
  std::atomic<const std::type_info*> type{nullptr};
  std::atomic<int> count{0};
  std::atomic<void*> frames[kFramesPerThrow] = {};
};

// Constant-initialized, so throws made while other files' globals are constructed are recorded too.
constinit ThrowRecord g_records[kRecords];
// Taken by every throw (fetch-add, any thread); ticket t writes record t % kRecords.
constinit std::atomic<uint64_t> g_nextTicket{1};

struct Copied {
  uint64_t ticket = 0;
  uintptr_t thread = 0;
  const void* object = nullptr;
  const std::type_info* type = nullptr;
  int count = 0;
  void* frames[kFramesPerThrow] = {};
};

// Makes the record's version odd for the caller to write the record; false when another writer holds it.
bool BeginWrite(ThrowRecord& record, uint32_t& version) {
  version = record.version.load(std::memory_order_relaxed);
  return (version & 1) == 0 && record.version.compare_exchange_strong(version, version + 1, std::memory_order_acquire,
                                                                      std::memory_order_relaxed);
}

void Remember(const void* object, const std::type_info* type, void* const* frames, int count) {
  const uint64_t ticket = g_nextTicket.fetch_add(1, std::memory_order_relaxed);
  ThrowRecord& record = g_records[ticket % kRecords];
  uint32_t version = 0;
  // A writer still busy here (kRecords throws ago, on another thread) keeps the record; this throw goes unrecorded.
  if (!BeginWrite(record, version)) return;
  record.ticket.store(ticket, std::memory_order_release);
  record.thread.store(CurrentThreadKey(), std::memory_order_release);
  record.object.store(object, std::memory_order_release);
  record.type.store(type, std::memory_order_release);
  record.count.store(count, std::memory_order_release);
  for (int i = 0; i < count; ++i) record.frames[i].store(frames[i], std::memory_order_release);
  record.version.store(version + 2, std::memory_order_release);
}

// A new exception object at `object`: the throws recorded of an earlier exception at that address (freed since)
// are not this one's, even when this one is never thrown (an exception pointer made without a throw).
void Forget(const void* object) {
  for (ThrowRecord& record : g_records) {
    uint32_t version = 0;
    // A record being written holds a newer throw, of another, live object.
    if (record.object.load(std::memory_order_relaxed) != object || !BeginWrite(record, version)) continue;
    if (record.object.load(std::memory_order_relaxed) == object) {
      record.object.store(nullptr, std::memory_order_release);
      record.type.store(nullptr, std::memory_order_release);
    }
    record.version.store(version + 2, std::memory_order_release);
  }
}

// False when the record is being written or was rewritten during the copy.
bool Copy(const ThrowRecord& record, Copied& copy) {
  const uint32_t before = record.version.load(std::memory_order_acquire);
  if ((before & 1) != 0) return false;
  copy.ticket = record.ticket.load(std::memory_order_acquire);
  copy.thread = record.thread.load(std::memory_order_acquire);
  copy.object = record.object.load(std::memory_order_acquire);
  copy.type = record.type.load(std::memory_order_acquire);
  copy.count = record.count.load(std::memory_order_acquire);
  if (copy.count < 0 || copy.count > kFramesPerThrow) return false;
  for (int i = 0; i < copy.count; ++i) copy.frames[i] = record.frames[i].load(std::memory_order_acquire);
  return record.version.load(std::memory_order_relaxed) == before;
}

// The runtime's throw entry takes its destructor with the runtime's own calling convention (thiscall on 32-bit
// Windows, which the C++ library's ABI header names; empty elsewhere); the wrapper forwards it unchanged.
using Destructor = void(_GLIBCXX_CDTOR_CALLABI*)(void*);

}  // namespace

// The link options on base make every reference to __cxa_throw and __cxa_allocate_exception in the program a call
// of the __wrap_ function here, and the __real_ name the runtime's own (or a sanitizer's interceptor in front of it).
extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, Destructor destroy);
[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, Destructor destroy);
void* __real___cxa_allocate_exception(size_t size) noexcept;
void* __wrap___cxa_allocate_exception(size_t size) noexcept;
}

void* __wrap___cxa_allocate_exception(size_t size) noexcept {
  void* const object = __real___cxa_allocate_exception(size);
  Forget(object);
  return object;
}

// Runs in the throwing thread before the runtime starts to unwind, so the thrower's frames are still there. No
// allocation and no lock: it may be throwing std::bad_alloc, and any thread may be throwing at the same time.
void __wrap___cxa_throw(void* object, std::type_info* type, Destructor destroy) {
  void* frames[kFramesPerThrow];
  const int count = CaptureReturnAddresses(__builtin_return_address(0), frames, kFramesPerThrow);
  Remember(object, type, frames, count);
  __real___cxa_throw(object, type, destroy);
}

std::vector<StackFrame> ThrowStack(const void* object, const std::type_info* type) {
  std::vector<StackFrame> frames;
  if (type == nullptr) return frames;
  const uintptr_t thread = CurrentThreadKey();
  Copied best;
  for (const ThrowRecord& record : g_records) {
    Copied copy;
    if (!Copy(record, copy) || copy.type == nullptr || *copy.type != *type) continue;
    // An object is one live exception, whichever thread threw it. The type is compared too: a freed exception
    // object whose throw is still in the ring may have the address of a later exception that was not recorded.
    if (object != nullptr ? copy.object != object : copy.thread != thread) continue;
    if (copy.ticket > best.ticket) best = copy;
  }
  for (int i = 0; i < best.count; ++i) frames.push_back(FrameOf(best.frames[i]));
  return frames;
}
