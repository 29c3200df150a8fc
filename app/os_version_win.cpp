#include <windows.h>

#include <string>

#include "app/os_version.h"
#include "base/path_text.h"

namespace PakonScan {
namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

}  // namespace

std::string OsVersionText() {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // GetVersionEx reports the version the program's manifest names from Windows 8.1 on; ntdll tells the truth. Bound
  // by name: it exists on every system this program runs on, but the import library need not declare it.
  const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  bool known = rtlGetVersion != nullptr && rtlGetVersion(&info) == 0;
  if (!known) {
    info = OSVERSIONINFOEXW{};
    info.dwOSVersionInfoSize = sizeof info;
    known = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != 0;
  }
  if (!known) return "unknown";
  std::string text = "Microsoft Windows NT " + std::to_string(info.dwMajorVersion) + "." +
                     std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
  const std::wstring servicePack(info.szCSDVersion);
  if (!servicePack.empty()) return text + " " + PathToUtf8(std::filesystem::path(servicePack));
  // The revision packs the service-pack numbers, both 0 here.
  const uint32_t revision = (static_cast<uint32_t>(info.wServicePackMajor) << 16) | info.wServicePackMinor;
  return text + "." + std::to_string(revision);
}

}  // namespace PakonScan
