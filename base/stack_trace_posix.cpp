#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdlib>

#include "base/stack_trace.h"

namespace {

// Frames walked before `from` (the walker's own, and the capturing function's callers up to it) are dropped; past
// this many the walk gives up rather than report a stack from the wrong place.
constexpr int kMaxSkipped = 8;

struct Walk {
  const void* from;
  void** addresses;
  int capacity;
  int count = 0;
  int skipped = 0;
};

_Unwind_Reason_Code Step(_Unwind_Context* context, void* argument) {
  Walk& walk = *static_cast<Walk*>(argument);
  void* const address = reinterpret_cast<void*>(_Unwind_GetIP(context));
  if (address == nullptr) return _URC_END_OF_STACK;
  if (walk.count == 0 && address != walk.from) {
    return ++walk.skipped < kMaxSkipped ? _URC_NO_REASON : _URC_END_OF_STACK;
  }
  walk.addresses[walk.count++] = address;
  return walk.count < walk.capacity ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

// The unwinder's own walk rather than glibc's backtrace: the same return addresses, without backtrace's first-call
// loading of the unwinder library (which allocates), so that it can run inside a throw.
int CaptureReturnAddresses(const void* from, void** addresses, int capacity) {
  if (capacity <= 0) return 0;
  Walk walk{from, addresses, capacity};
  _Unwind_Backtrace(Step, &walk);
  return walk.count;
}

StackFrame FrameOf(const void* address) {
  StackFrame frame;
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    frame.Module = "?";
    frame.Offset = reinterpret_cast<uintptr_t>(address);
    return frame;
  }
  const std::string path = info.dli_fname;
  frame.Module = path.substr(path.find_last_of('/') + 1);
  frame.Offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  if (info.dli_sname != nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    frame.Symbol = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    std::free(demangled);
  }
  return frame;
}
