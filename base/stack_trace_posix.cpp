#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>

#include "base/stack_trace.h"

namespace {
constexpr int kMaxFrames = 48;
}  // namespace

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

// Kept out of line, so that the stack starts at its caller's return address: whatever frames precede that one
// (this function's, and those of a sanitizer's wrapper around backtrace) are dropped.
__attribute__((noinline)) std::vector<StackFrame> CurrentStack() {
  void* const caller = __builtin_return_address(0);
  void* addresses[kMaxFrames + 2];
  const int count = backtrace(addresses, kMaxFrames + 2);
  int first = 1;
  for (int i = 0; i < count; ++i) {
    if (addresses[i] == caller) {
      first = i;
      break;
    }
  }
  std::vector<StackFrame> frames;
  for (int i = first; i < count && i < first + kMaxFrames; ++i) frames.push_back(FrameOf(addresses[i]));
  return frames;
}
