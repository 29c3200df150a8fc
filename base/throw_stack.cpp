#include "base/throw_stack.h"

#include <cxxabi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#endif

// AddressSanitizer's own flag: g++ defines the macro, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define THROW_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define THROW_STACK_ASAN 1
#endif
#endif
#if defined(THROW_STACK_ASAN)
#include <sanitizer/asan_interface.h>
#endif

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
  record.object.store(object, std::memory_order_release);
  record.type.store(type, std::memory_order_release);
  record.count.store(count, std::memory_order_release);
  for (int i = 0; i < count; ++i) record.frames[i].store(frames[i], std::memory_order_release);
  record.version.store(version + 2, std::memory_order_release);
}

// The exception object at `object` is new or freed: the throw recorded of it (or of an earlier exception at that
// address, freed since) is no longer the throw of whatever lives there next, even of an exception that is never
// thrown (an exception pointer made without a throw). No allocation and no lock: it waits only for a writer of the
// same record, which never waits itself.
void Forget(const void* object) {
  if (object == nullptr) return;
  for (ThrowRecord& record : g_records) {
    while (record.object.load(std::memory_order_acquire) == object) {
      uint32_t version = 0;
      // Another writer holds the record: a throw taking it over (of another, live object) or a forget of another
      // object. Look again once it is done.
      if (!BeginWrite(record, version)) {
        std::this_thread::yield();
        continue;
      }
      if (record.object.load(std::memory_order_relaxed) == object) {
        record.object.store(nullptr, std::memory_order_release);
        record.type.store(nullptr, std::memory_order_release);
      }
      record.version.store(version + 2, std::memory_order_release);
      break;
    }
  }
}

// False when the record is being written or was rewritten during the copy.
bool Copy(const ThrowRecord& record, Copied& copy) {
  const uint32_t before = record.version.load(std::memory_order_acquire);
  if ((before & 1) != 0) return false;
  copy.ticket = record.ticket.load(std::memory_order_acquire);
  copy.object = record.object.load(std::memory_order_acquire);
  copy.type = record.type.load(std::memory_order_acquire);
  copy.count = record.count.load(std::memory_order_acquire);
  if (copy.count < 0 || copy.count > kFramesPerThrow) return false;
  for (int i = 0; i < copy.count; ++i) copy.frames[i] = record.frames[i].load(std::memory_order_acquire);
  return record.version.load(std::memory_order_relaxed) == before;
}

// The runtime's throw entry takes its destructor with the runtime's own calling convention (thiscall on 32-bit
// Windows, which the C++ library's ABI header names; empty elsewhere); the recorder forwards it unchanged.
using Destructor = void(_GLIBCXX_CDTOR_CALLABI*)(void*);

// Runs in the throwing thread before the runtime starts to unwind, so the thrower's frames are still there
// (`returnAddress`: where the throw entry returns to in the thrower). No allocation and no lock: it may be throwing
// std::bad_alloc, and any thread may be throwing at the same time.
__attribute__((always_inline)) inline void Record(void* object, const std::type_info* type, void* returnAddress) {
  void* frames[kFramesPerThrow];
  const int count = CaptureReturnAddresses(returnAddress, frames, kFramesPerThrow);
  Remember(object, type, frames, count);
}

// The thrown object of the exception that the calling thread is handling; null outside a handler. The C++ ABI's
// exception pointer (libstdc++'s, natively and in mingw-w64) is the address of the thrown object itself, the
// primary one for an exception raised again from a pointer; making one takes a reference and no memory.
const void* CurrentExceptionObject() {
  const std::exception_ptr current = std::current_exception();
  static_assert(sizeof(current) == sizeof(void*), "an exception pointer is the thrown object's address");
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&current), sizeof object);
  return object;
}

}  // namespace

#if defined(_WIN32)

// Windows: the C++ runtime is linked statically, and the link options on base make every reference to its throw,
// allocate and free entries in the program (the runtime's own included) a call of the __wrap_ function here, and
// the __real_ name the runtime's own.
extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, Destructor destroy);
[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, Destructor destroy);
void* __real___cxa_allocate_exception(size_t size) noexcept;
void* __wrap___cxa_allocate_exception(size_t size) noexcept;
void __real___cxa_free_exception(void* object) noexcept;
void __wrap___cxa_free_exception(void* object) noexcept;
}

void* __wrap___cxa_allocate_exception(size_t size) noexcept {
  void* const object = __real___cxa_allocate_exception(size);
  Forget(object);
  return object;
}

void __wrap___cxa_free_exception(void* object) noexcept {
  Forget(object);
  __real___cxa_free_exception(object);
}

void __wrap___cxa_throw(void* object, std::type_info* type, Destructor destroy) {
  Record(object, type, __builtin_return_address(0));
  __real___cxa_throw(object, type, destroy);
}

#else

// Natively the C++ runtime is a shared library, and it calls its own throw, allocate and free entries through its
// table of imported symbols, as every other shared library does: the definitions below, in the program, take the
// place of the runtime's for them all (the program exports them: the link options on base), so the runtime's own
// throws (std::out_of_range from std::string::at, std::bad_alloc...) are recorded too and its frees seen. Each
// passes on to the next definition after the program, found once: a sanitizer's interceptor in a shared sanitizer
// runtime (g++'s AddressSanitizer), else the C++ runtime's. A sanitizer runtime linked into the program (clang's)
// gives way to these definitions; what AddressSanitizer's throw interceptor does, the throw entry here does itself.
// Base belongs in programs only, not in a shared library: "next" is after the program.

// Named by the link options on base, so that this file is linked into every program even where a sanitizer runtime
// linked before it already defines the throw entry.
extern "C" void throw_stack_recorder() {}

namespace {

using ThrowEntry = void (*)(void*, std::type_info*, Destructor);
using AllocateEntry = void* (*)(size_t);
using FreeEntry = void (*)(void*);

constinit std::atomic<ThrowEntry> g_nextThrow{nullptr};
constinit std::atomic<AllocateEntry> g_nextAllocate{nullptr};
constinit std::atomic<FreeEntry> g_nextFree{nullptr};

// The definition of `name` after the program's. Found once for all (FindNextEntries below) before the program's
// own initialisation; an exception raised still earlier (by a shared library's initialisation) asks the dynamic
// linker itself, once. Without one the program cannot throw at all: it says so and ends.
template <typename Entry>
Entry Next(std::atomic<Entry>& found, const char* name) {
  Entry entry = found.load(std::memory_order_acquire);
  if (entry != nullptr) return entry;
  entry = reinterpret_cast<Entry>(dlsym(RTLD_NEXT, name));
  if (entry == nullptr) {
    static constexpr char kMessage[] = "throw_stack: the C++ runtime's exception entries were not found\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    std::abort();
  }
  found.store(entry, std::memory_order_release);
  return entry;
}

// Before the initialisation of the program's other globals, which may throw.
__attribute__((constructor(101))) void FindNextEntries() {
  Next(g_nextThrow, "__cxa_throw");
  Next(g_nextAllocate, "__cxa_allocate_exception");
  Next(g_nextFree, "__cxa_free_exception");
}

}  // namespace

namespace __cxxabiv1 {
extern "C" {

void* __cxa_allocate_exception(size_t size) noexcept {
  void* const object = Next(g_nextAllocate, "__cxa_allocate_exception")(size);
  Forget(object);
  return object;
}

void __cxa_free_exception(void* object) noexcept {
  Forget(object);
  Next(g_nextFree, "__cxa_free_exception")(object);
}

void __cxa_throw(void* object, std::type_info* type, Destructor destroy) {
  Record(object, type, __builtin_return_address(0));
#if defined(THROW_STACK_ASAN)
  // The frames about to be unwound leave their poisoned stack behind, as at any call that does not return.
  __asan_handle_no_return();
#endif
  Next(g_nextThrow, "__cxa_throw")(object, type, destroy);
  __builtin_unreachable();
}

}  // extern "C"
}  // namespace __cxxabiv1

#endif

std::vector<StackFrame> ThrowStack(const void* object, const std::type_info* type) {
  std::vector<StackFrame> frames;
  if (object == nullptr) object = CurrentExceptionObject();
  if (object == nullptr || type == nullptr) return frames;
  Copied best;
  for (const ThrowRecord& record : g_records) {
    Copied copy;
    if (!Copy(record, copy) || copy.object != object || copy.type == nullptr || *copy.type != *type) continue;
    if (copy.ticket > best.ticket) best = copy;
  }
  for (int i = 0; i < best.count; ++i) frames.push_back(FrameOf(best.frames[i]));
  return frames;
}
