// The system probes of driver discovery: the true Windows version, the architecture, and whether Wine runs us.
#include <windows.h>

#include "scanner/driver_discovery.h"

namespace DriverDiscovery {
namespace {

// Bound by name: each may be missing on an old system, and the binding must not fail the program's start.
template <class Function>
Function Bind(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) handle = LoadLibraryW(module);
  return handle ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

constexpr WORD kArchitectureArm64 = 12;

std::string NativeArch() {
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  const auto getNativeSystemInfo = Bind<GetNativeSystemInfoFn>(L"kernel32.dll", "GetNativeSystemInfo");
  if (getNativeSystemInfo == nullptr) return "x64";
  SYSTEM_INFO info{};
  getNativeSystemInfo(&info);
  return info.wProcessorArchitecture == kArchitectureArm64 ? "arm64" : "x64";
}

}  // namespace

WindowsVersion GetWindowsVersion() {
  // The extended record (RTL_OSVERSIONINFOEXW) is 284 bytes; the call reads its size field first.
  struct VersionRecord {
    ULONG Size;
    ULONG Major;
    ULONG Minor;
    ULONG Build;
    ULONG Platform;
    WCHAR ServicePack[128];
    USHORT ServicePackMajor;
    USHORT ServicePackMinor;
    USHORT SuiteMask;
    UCHAR ProductType;
    UCHAR Reserved;
  };
  static_assert(sizeof(VersionRecord) == 284, "extended version record");
  using RtlGetVersionFn = LONG(WINAPI*)(VersionRecord*);
  const auto rtlGetVersion = Bind<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
  if (rtlGetVersion == nullptr) return {};
  VersionRecord record{};
  record.Size = sizeof record;
  if (rtlGetVersion(&record) != 0) return {};
  return {record.Major, record.Minor, record.Build};
}

std::string GetArch() {
#if defined(_WIN64)
  // A 64-bit process always runs on a 64-bit system: it reports that system's architecture.
  return NativeArch();
#else
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  const auto isWow64Process = Bind<IsWow64ProcessFn>(L"kernel32.dll", "IsWow64Process");
  BOOL wow64 = FALSE;
  if (isWow64Process == nullptr || !isWow64Process(GetCurrentProcess(), &wow64) || !wow64) return "x86";
  return NativeArch();
#endif
}

bool IsWine() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wine", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace DriverDiscovery
