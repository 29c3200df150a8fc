/*
 * Names the calling thread through SetThreadDescription, looked up in kernel32 at run time so the
 * program still loads where that export is missing; there, naming does nothing.
 */
#include <windows.h>

#include "base/thread_name.h"

namespace {
// SetThreadDescription exists from Windows 10 1607 on; older systems (and XP) go without thread names.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn Bind() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
}
}  // namespace

void SetCurrentThreadName(const std::string& name) {
  static const SetThreadDescriptionFn setDescription = Bind();
  if (setDescription == nullptr) return;
  // With an input length of -1 the count includes the terminator, so the wide string ends in its
  // own null.
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  if (length <= 0) return;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), length);
  setDescription(GetCurrentThread(), wide.c_str());
}

uintptr_t CurrentThreadKey() { return GetCurrentThreadId(); }
