// Windows entry: the command line as UTF-8 arguments (without the program name) for PakonScan::Main.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/pakon_scan.h"
#include "base/console.h"
#include "base/path_text.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::vector<std::string> args;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(PathToUtf8(std::filesystem::path(argv[i])));
    LocalFree(argv);
  }
  const int code = PakonScan::Main(args);
  Console::Flush();
  // Ends the process without static destructors: a background thread that outlived the bounded wait at shutdown
  // must not find its objects destroyed under it.
  ExitProcess(static_cast<UINT>(code));
}
