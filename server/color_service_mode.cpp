// The colour service's start-up and accept loop.
#include <exception>
#include <stdexcept>

#include "base/build_timestamp.h"
#include "base/console.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "base/timestamp_writer.h"
#include "scanner/com_bridge.h"
#include "scanner/com_platform.h"
#include "server/color_service.h"
#include "server/color_service_internal.h"
#include "server/pi_library.h"
#include "server/query_params.h"
#include "server/serve_one_client.h"

namespace ColorService {
namespace {

constexpr int kListenBacklog = 0x7FFFFFFF;  // the largest queue the system allows
// After each reply the service reads what the client still sends for this long before it closes, so that closing
// with unread bytes (a body no route reads) cannot reset the connection under a reply the client has not read.
constexpr int kDrainMs = 500;
constexpr const char* kLogFileName = "color_service.txt";

bool s_piReady = false;

std::string LibraryPath() { return std::string(ComBridge::kServerFolder) + "\\" + PiLibrary::kLibraryName; }

// Every later line goes to the console and, time-stamped, to the service's own log file.
void InstallLogWriter() {
  const std::string folder = LogDirectory::Path();
  if (folder.empty()) return;
  const std::string path = PathToUtf8(PathFromUtf8(folder) / kLogFileName);
  try {
    Console::SetOut(TimestampWriter::Create(Console::Out(), path));
  } catch (const std::exception& e) {
    Log(std::string("Cannot open the log file ") + path + ": " + e.what());
  }
}

void WriteBanner(int32_t port) {
  const std::string rule(60, '=');
  Console::WriteLine(rule);
  Console::WriteLine("DIDOV EDOZU DUVIRUZ");
  Console::WriteLine(rule);
  Console::WriteLine("Port:  " + std::to_string(port));
  Console::WriteLine("Build: " + std::to_string(BuildTimestamp()));
  Console::WriteLine("");
}

}  // namespace

void Log(const std::string& text) { Console::WriteLine("[COLOR] " + text); }
bool PiReady() { return s_piReady; }
void SetPiReady(bool ready) { s_piReady = ready; }
void ResetForTest() { s_piReady = false; }

int32_t PortFromArguments(const std::vector<std::string>& args) {
  static const std::string kOption = "--port=";
  int32_t port = kDefaultPort;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].compare(0, kOption.size(), kOption) != 0) continue;
    if (const std::optional<int32_t> value = ParseDecimalInt32(std::string_view(args[i]).substr(kOption.size()))) {
      port = *value;
    }
  }
  return port;
}

bool LoadVendorDll() {
  IComPlatform& platform = ComPlatform();
  const std::string folder = ComBridge::kServerFolder;
  if (!platform.DirectoryExists(folder)) {
    Log("COM server dir not found: " + folder);
    return false;
  }
  const std::string path = LibraryPath();
  if (!platform.FileExists(path)) {
    Log(std::string(PiLibrary::kLibraryName) + " not found: " + path);
    return false;
  }
  platform.SetLibraryFolder(folder);  // the library's own dependencies lie beside it
  uint32_t error = 0;
  void* module = platform.LoadLibraryByName(path, error);
  if (module == nullptr) {
    Log("LoadLibraryW failed: " + path);
    return false;
  }
  Log(std::string("Loaded ") + PiLibrary::kLibraryName + " at " +
      PiLibrary::AddressText(reinterpret_cast<uintptr_t>(module)));
  return true;
}

TcpListener OpenListener(int32_t port) {
  if (port < 0 || port > 65535) throw std::runtime_error("port " + std::to_string(port) + " is outside 0-65535");
  return TcpListener::Listen(TcpListener::kAnyAddress, static_cast<uint16_t>(port), kListenBacklog);
}

void AcceptAndServe(TcpListener& listener) {
  ServeOneClient(listener, kTimeoutMs, kTimeoutMs, kDrainMs, HandleRequest, Log);
  Console::Flush();  // the request's lines reach the log file now, not when the next client comes
}

void Serve(int32_t port) {
  TcpListener listener;
  try {
    listener = OpenListener(port);
  } catch (const std::exception& e) {
    Log(std::string("Failed to start listener: ") + e.what());
    return;
  }
  // The bound port: the one asked for, or the system's choice for port 0.
  Log("Listening on :" + std::to_string(listener.Port()));
  Console::Flush();
  for (;;) AcceptAndServe(listener);
}

int Run(const std::vector<std::string>& args, const Host& host) {
  const int32_t port = PortFromArguments(args);
  if (host.OpenConsoleWhenAsked) host.OpenConsoleWhenAsked();
  InstallLogWriter();
  WriteBanner(port);
  ComPlatform().SuppressErrorBoxes();
  if (!LoadVendorDll()) {
    Console::Flush();
    return 1;
  }
  if (!PiLibrary::Resolve()) {
    Log("Failed to resolve PI* exports");
    Console::Flush();
    return 2;
  }
  const int32_t begun = PiLibrary::PIBegin(std::string(ComBridge::kServerFolder), 1, 2, 1);
  if (begun != 0) {
    Log("PIBegin failed: " + std::to_string(begun));
    Console::Flush();
    return 3;
  }
  SetPiReady(true);
  Log("PIBegin succeeded, starting HTTP server...");
  Console::Flush();
  Serve(port);
  PiLibrary::PIEnd();
  Console::Flush();
  return 0;
}

}  // namespace ColorService
