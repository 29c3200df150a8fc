// Kept in its own file: callers must not see these definitions, or the compiler reasons about the header
// arithmetic of an allocation it believes it knows.
#include "tests/imaging/heap_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Bytes currently handed out by the replaced operator new and not yet deleted; header bytes are
// not counted.
std::atomic<int64_t> g_live{0};
// Highest value g_live reached since the last StartPeak; only ever raised by operator new.
std::atomic<int64_t> g_peak{0};
constexpr size_t kHeader = 16;  // keeps the returned block's alignment
}  // namespace

void* operator new(size_t size) {
  // Each block carries a kHeader-byte prefix holding the requested size, so operator delete can
  // subtract the right amount without being told it.
  char* block = static_cast<char*>(std::malloc(size + kHeader));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = size;
  // The atomic += returns the new total, so live is this thread's own view after its allocation,
  // even with other threads allocating at once.
  const int64_t live = g_live += static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  // Raises g_peak only while live exceeds it; a failed compare_exchange reloads peak, so the loop
  // ends once another thread has stored something at least as large.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return block + kHeader;
}

void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  // Steps back over the header to the malloc'd block and reads the size that operator new stored
  // there.
  char* block = static_cast<char*>(pointer) - kHeader;
  g_live -= static_cast<int64_t>(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

// Goes through the throwing form, so counting stays in one place, and turns bad_alloc into
// nullptr.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
// The sized forms ignore the given size and use the one stored in the header.
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { operator delete(pointer); }

namespace HeapMeter {

int64_t StartPeak() {
  const int64_t live = g_live.load();
  // Drops the old peak to the bytes live now, so a later Peak minus this return value is the
  // growth during the measured code.
  g_peak = live;
  return live;
}

int64_t Peak() { return g_peak.load(); }

}  // namespace HeapMeter
