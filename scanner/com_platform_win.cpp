// The Windows side of the COM bridge: kernel32, ole32 and user32 as the connection sequence needs them.
#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <stdexcept>

#include "base/path_text.h"
#include "scanner/com_platform_internal.h"

namespace {

// Every UTF-8 path or name is turned into the wide form that the W calls below take.
std::wstring Wide(const std::string& utf8) { return PathFromUtf8(utf8).wstring(); }

// Returns INVALID_FILE_ATTRIBUTES when the path cannot be queried, so both existence checks test
// for it first.
DWORD Attributes(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }

class WindowsComPlatform final : public IComPlatform {
 public:
  // Process-wide: a missing library or an empty drive is reported to the caller instead of raising
  // a system dialog.
  void SuppressErrorBoxes() override { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

  // SetDllDirectoryW is missing before XP SP1: bound by name, and without it the folder is simply not searched.
  void SetLibraryFolder(const std::string& folder) override {
    using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // GetProcAddress yields a generic FARPROC, which the pass through void* turns into the typed
    // pointer. If the handle or the export is missing, the search path is left as it was.
    auto setDllDirectory = kernel ? reinterpret_cast<SetDllDirectoryFn>(
                                        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")))
                                  : nullptr;
    if (setDllDirectory != nullptr) setDllDirectory(Wide(folder).c_str());
  }

  void* LoadLibraryByName(const std::string& name, uint32_t& error) override {
    HMODULE module = LoadLibraryW(Wide(name).c_str());
    // GetLastError is read straight after the failed load, before another call can replace it; 0
    // means success.
    error = module ? 0 : GetLastError();
    return module;
  }

  // Returns the raw HRESULT: S_FALSE when this thread is already in the multithreaded apartment,
  // RPC_E_CHANGED_MODE when it is in a single-threaded one.
  VendorResult EnterMultithreadedApartment() override { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

  VendorResult CreateInstance(const VendorGuid& classId, const VendorGuid& interfaceId, void** object) override {
    // VendorGuid is reinterpreted as a GUID, so the two layouts must match; only an in-process
    // server is requested.
    return CoCreateInstance(reinterpret_cast<const CLSID&>(classId), nullptr, CLSCTX_INPROC_SERVER,
                            reinterpret_cast<const IID&>(interfaceId), object);
  }

  bool PostWindowMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return PostMessageA(static_cast<HWND>(window), message, wParam, lParam) != FALSE;
  }

  bool DirectoryExists(const std::string& path) override {
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  bool FileExists(const std::string& path) override {
    const DWORD attributes = Attributes(path);
    // Anything that exists and is not a directory counts as a file; a missing path is false for
    // both checks.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::vector<std::string> ListLibraries(const std::string& folder) override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(folder + "\\*.dll").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // A folder with no match gives an empty list; any other failure, such as a missing folder,
      // throws.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;
      throw std::runtime_error("Cannot list " + folder);
    }
    do {
      // Bare file names, not full paths, in the order the search returns them.
      names.push_back(PathToUtf8(std::filesystem::path(found.cFileName)));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }
};

}  // namespace

IComPlatform& SystemComPlatform() {
  static WindowsComPlatform platform;
  return platform;
}
