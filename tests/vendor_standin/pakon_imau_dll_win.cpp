// The stand-in for the vendor's imaging library, which the COM bridge loads from the server's folder before it
// creates the server and the colour service loads by its full path. Its exports (named by the definition file of
// each variant) are the stand-in library's functions. At load it reads "pi-control.txt" beside itself for the
// results of its exports and appends every call to "pi-journal.txt" there.
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/vendor_standin/standin_pi_library.h"

namespace {

std::string Beside(HINSTANCE self, const char* name) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  std::string folder(path, n);
  const size_t slash = folder.find_last_of("\\/");
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  return folder + name;
}

std::string ReadAll(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    StandinPi::ApplyControl(ReadAll(Beside(self, "pi-control.txt")));
    StandinPi::SetJournalFile(Beside(self, "pi-journal.txt"));
  }
  return TRUE;
}
