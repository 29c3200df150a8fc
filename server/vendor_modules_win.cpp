// kernel32: loaded modules by name, exports by their 8-bit names, and ReadProcessMemory on the own process, which
// fails cleanly on a range that is not readable where a plain read would fault.
#include <windows.h>

#include "base/path_text.h"
#include "server/vendor_modules.h"

namespace {

class WindowsVendorModules final : public IVendorModules {
 public:
  void* FindLoaded(const std::string& fileName) override {
    return GetModuleHandleW(PathFromUtf8(fileName).wstring().c_str());
  }

  void* FindExport(void* module, const std::string& name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name.c_str()));
  }

  bool ReadMemory(uintptr_t address, size_t length, uint8_t* out) override {
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), out, length, &read) &&
           read == length;
  }
};

}  // namespace

IVendorModules& SystemVendorModules() {
  static WindowsVendorModules modules;
  return modules;
}
