/*
 * Finds the three Windows candidate folders for the log directory as UTF-8, each empty when the
 * system call fails or the path would not fit in MAX_PATH.
 */
#include <windows.h>
#include <shlobj.h>

#include "base/log_directory.h"
#include "base/path_text.h"

namespace LogDirectory {
namespace {

std::string WideToUtf8(const wchar_t* text) { return PathToUtf8(std::filesystem::path(text)); }

std::string DesktopFolder() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return WideToUtf8(path);
}

std::string ExecutableFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length of MAX_PATH or more means the name was cut off.
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring full(path, length);
  // The folder is everything before the last separator.
  const size_t cut = full.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {};
  return WideToUtf8(full.substr(0, cut).c_str());
}

std::string TempFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, path);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring folder(path, length);
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder.empty() ? std::string() : WideToUtf8(folder.c_str());
}

}  // namespace

std::vector<Candidate> PlatformCandidates() {
  return {{DesktopFolder(), "desktop"}, {ExecutableFolder(), "exe-dir"}, {TempFolder(), "temp"}};
}

}  // namespace LogDirectory
