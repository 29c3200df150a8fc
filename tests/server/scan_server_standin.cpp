// A test program that serves the scan server's routes over real sockets from a save group of the stand-in vendor
// server (behind the COM bridge, without registration), so that curl, python and the tar and TIFF tools can talk
// to it natively and under Wine.
//
//   scan_server_standin [--port=N] [--strip=LxH] [--pictures=N] [--infrared] [--buffers=FOLDER] [--profile=FILE]
//                       [--connections=N] [--ready-file=FILE] [--enable-ir] [--imaging-library=DLL]
//                       [--pi-output=FOLDER] [--diagnostics=FOLDER] [--disk=immediate|delayed|twostep|empty|none]
//                       [--registered]
//
// --imaging-library loads a stand-in imaging library first, as the COM bridge loads the vendor's, so that the
// "/pi/" routes find it; --pi-output is where "/pi/colorcorrect" writes its TIFF files.
// --diagnostics: the folder (ending with its separator) the diagnostic routes write to instead of C:\output\;
// --disk: how the stand-in's SaveToDisk writes its file.
// --registered (Windows): connect to the stand-in installed and registered as the vendor's server (its control file
// decides the strip; the strip options are ignored) and, at the end, check its journal: every lent block taken
// back (exit status 3 otherwise).
// --port=0 (the default) lets the system choose; the chosen port is written to the ready file once the listener
// is up. The program ends after --connections connections (0: never).
#include <cstdio>
#include <fstream>
#include <string>

#include "base/console.h"
#include "base/path_text.h"
#include "output/save_host.h"
#include "scanner/com_bridge.h"
#include "scanner/com_platform.h"
#include "server/diagnostic_output.h"
#include "server/icc_profile.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "tests/server/film_type_settings.h"
#include "tests/vendor_standin/fake_vendor_server.h"
#ifdef _WIN32
#include "tests/vendor_standin/standin_installation_win.h"
#endif

namespace {

bool Option(const std::string& argument, const char* name, std::string& value) {
  const std::string prefix = std::string(name) + "=";
  if (argument.rfind(prefix, 0) != 0) return false;
  value = argument.substr(prefix.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  int connections = 0;
  bool enableIr = false;
  bool registered = false;
  std::string readyFile;
  StandinConfig config;
  config.StripLength = 7000;
  config.StripHeight = 40;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    std::string value;
    if (Option(argument, "--port", value)) {
      port = static_cast<uint16_t>(std::stoi(value));
    } else if (Option(argument, "--strip", value)) {
      config.StripLength = std::stoi(value.substr(0, value.find('x')));
      config.StripHeight = std::stoi(value.substr(value.find('x') + 1));
    } else if (Option(argument, "--pictures", value)) {
      config.PictureCount = std::stoi(value);
    } else if (argument == "--infrared") {
      config.InfraredPlane = true;
    } else if (Option(argument, "--buffers", value)) {
      ScanServer::SetBufferFolderForTest(value);
    } else if (Option(argument, "--profile", value)) {
      IccProfile::SetPathForTest(value);
    } else if (Option(argument, "--connections", value)) {
      connections = std::stoi(value);
    } else if (Option(argument, "--ready-file", value)) {
      readyFile = value;
    } else if (Option(argument, "--diagnostics", value)) {
      ScanServer::SetDiagnosticFolderForTest(value);
    } else if (Option(argument, "--disk", value)) {
      config.DiskWrite = ParseStandinControl("disk=" + value).DiskWrite;
#ifdef _WIN32
    } else if (argument == "--registered") {
      registered = true;
#endif
    } else if (argument == "--enable-ir") {
      enableIr = true;
    } else if (Option(argument, "--imaging-library", value)) {
      uint32_t error = 0;
      if (ComPlatform().LoadLibraryByName(value, error) == nullptr) {
        std::fprintf(stderr, "cannot load %s (error %u)\n", value.c_str(), error);
        return 1;
      }
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argument.c_str());
      return 2;
    }
  }

  FilmTypeSettings settings;
  SavePipeline::SetSettings(&settings);
  std::optional<FakeVendorServer> vendor;
  if (!registered) vendor.emplace(config);
  std::optional<ComContext> context = registered ? ComBridge::Initialize(nullptr) : vendor->Connect();
  if (!context) {
    std::fprintf(stderr, "the stand-in did not connect: %s\n", ComBridge::LastError().c_str());
    return 1;
  }
  if (enableIr) ScanServer::EnableIrChannel();
  Console::WriteLine("[STANDIN] " + ScanServer::PrepareSaveGroup(context));

  TcpListener listener = ScanServer::OpenListener(port);
  Console::WriteLine("[SERV] Listening on :" + std::to_string(listener.Port()));
  if (!readyFile.empty()) {
    std::ofstream(PathFromUtf8(readyFile)) << listener.Port() << "\n";
  }
  for (int served = 0; connections == 0 || served < connections; ++served) ScanServer::AcceptAndServe(listener);

  ComBridge::Shutdown(context);
  SavePipeline::SetSettings(nullptr);
#ifdef _WIN32
  if (registered) {
    if (const std::optional<std::string> left = LendingLeftOut(StandinWin::ReadJournal())) {
      std::fprintf(stderr, "a block lent to the vendor was not taken back: %s\n", left->c_str());
      return 3;
    }
    Console::WriteLine("[STANDIN] Every block lent to the registered server was taken back");
  }
#endif
  return 0;
}
