/*
 * Runs the scan server's HTTP front end on one detached thread, named "ScanServer". The thread
 * opens a listener and loops forever, handing it to ServeOneClient with the timeouts, HandleClient
 * and Log. HandleClient rejects an overlong or unparsable request head with 400 and looks up the
 * path in the route table (404 when absent). For a local-only route it demands a loopback peer
 * (403 otherwise), then passes the raw query string to the route's handler.
 */
#include "server/scan_server.h"

#include <exception>
#include <mutex>
#include <thread>

#include "base/console.h"
#include "base/thread_name.h"
#include "server/color_service.h"
#include "server/http_request.h"
#include "server/printable_text.h"
#include "server/scan_server_internal.h"
#include "server/serve_one_client.h"

namespace ScanServer {
namespace {

constexpr int kListenBacklog = 0x7FFFFFFF;  // the largest queue the system allows

// Checked only in HandleClient, after the route is found: a remote client asking for "/dump" gets
// 403, one asking for "/nope" gets 404.
enum class Access {
  Anyone,     // read-only inspection: any client
  LocalOnly,  // changes state or reaches beyond the save group: loopback clients only
};

struct Route {
  const char* Path;
  Access Who;
  // Every handler takes the raw query; captureless lambdas convert to this pointer type, which
  // lets handlers with other signatures be adapted in the table.
  void (*Handle)(IByteStream& stream, const std::string& query);
};

// Paths are compared exactly and case-sensitively against the query-free path, so "/info/" or
// "/Info" gets 404; the first matching entry wins.
const Route kRoutes[] = {
    {"/info", Access::Anyone, [](IByteStream& s, const std::string&) { HandleInfo(s); }},
    {"/tile", Access::Anyone, [](IByteStream& s, const std::string& q) { HandleTile(s, q, true); }},
    {"/raw-tile", Access::Anyone, [](IByteStream& s, const std::string& q) { HandleTile(s, q, false); }},
    {"/strip", Access::Anyone, [](IByteStream& s, const std::string& q) { HandleStrip(s, q); }},
    {"/buffer", Access::Anyone, [](IByteStream& s, const std::string& q) { HandleBuffer(s, q); }},
    {"/release", Access::LocalOnly, [](IByteStream& s, const std::string&) { HandleRelease(s); }},
    // The vendor's own output and the diagnostic dumps.
    {"/save-disk", Access::LocalOnly, [](IByteStream& s, const std::string& q) { HandleSaveDisk(s, q); }},
    {"/save-mem8", Access::LocalOnly, [](IByteStream& s, const std::string& q) { HandleSaveMem8(s, q); }},
    {"/kodak-ref", Access::LocalOnly, [](IByteStream& s, const std::string& q) { HandleKodakRef(s, q); }},
    {"/dump", Access::LocalOnly, [](IByteStream& s, const std::string& q) { HandleDump(s, q); }},
    // The vendor imaging library.
    {"/pi/status", Access::LocalOnly, [](IByteStream& s, const std::string&) { HandlePiStatus(s); }},
    {"/pi/resolve", Access::LocalOnly, [](IByteStream& s, const std::string&) { HandlePiResolve(s); }},
    {"/pi/begin", Access::LocalOnly, HandlePiBegin},
    {"/pi/end", Access::LocalOnly, [](IByteStream& s, const std::string&) { HandlePiEnd(s); }},
    {"/pi/call", Access::LocalOnly, HandlePiCall},
    {"/pi/startroll", Access::LocalOnly, HandlePiStartRoll},
    {"/pi/colorcorrect", Access::LocalOnly, HandlePiColorCorrect},
    {"/pi/mem", Access::LocalOnly, HandlePiMem},
};

const char kEndpoints[] =
    "Not found. Endpoints: /info, /tile, /raw-tile, /strip, /buffer, /save-disk, /save-mem8, /kodak-ref, /dump, "
    "/release, /pi/*";

const Route* FindRoute(const std::string& path) {
  for (const Route& route : kRoutes) {
    if (path == route.Path) return &route;
  }
  return nullptr;
}

}  // namespace

void Log(const std::string& text) { Console::WriteLine("[SERV] " + text); }

void HandleClient(IByteStream& connection, const PeerAddress& peer) {
  const RequestHead head = ReadRequestHead(connection);
  if (head.State == RequestHead::Status::RequestLineTooLong) {
    Log("Request line longer than " + std::to_string(kMaxRequestLineBytes) + " bytes from " + peer.ToString());
    ColorService::SendText(connection, 400, "Bad request: request line too long");
    return;
  }
  if (head.State == RequestHead::Status::HeaderBlockTooLong) {
    Log("Header block longer than " + std::to_string(kMaxHeaderBlockBytes) + " bytes from " + peer.ToString());
    ColorService::SendText(connection, 400, "Bad request: header block too long");
    return;
  }
  const std::optional<HttpRequest> request = ParseRequestLine(head.RequestLine);
  if (!request) {
    ColorService::SendText(connection, 400, "Bad request");
    return;
  }
  // Method and URL come from the client, so they pass through PrintableText before reaching the
  // console.
  Log(PrintableText(request->Method) + " " + PrintableText(request->Url));
  const Route* route = FindRoute(request->Path);
  if (!route) {
    ColorService::SendText(connection, 404, kEndpoints);
    return;
  }
  if (route->Who == Access::LocalOnly && !peer.IsLoopback()) {
    Log("Refused " + std::string(route->Path) + " to " + peer.ToString() + ": not a local client");
    ColorService::SendText(connection, 403,
                           "Forbidden: " + std::string(route->Path) + " answers only clients on this machine");
    return;
  }
  // From here the handler alone writes the reply; HandleClient writes nothing after it returns.
  route->Handle(connection, request->Query);
}

// kAnyAddress accepts connections on every interface, which is why LocalOnly routes need the
// loopback check.
TcpListener OpenListener(uint16_t port) { return TcpListener::Listen(TcpListener::kAnyAddress, port, kListenBacklog); }

void AcceptAndServe(TcpListener& listener) {
  ServeOneClient(listener, kReceiveTimeoutMs, kSendTimeoutMs, kDrainMs, HandleClient, Log);
}

// When the listener cannot open, the failure is logged and the thread ends; Start's once_flag
// means no later call retries.
void ServeForever(uint16_t port) {
  TcpListener listener;
  try {
    listener = OpenListener(port);
  } catch (const std::exception& e) {
    Log(std::string("Failed to start: ") + e.what());
    return;
  }
  Log("Listening on :" + std::to_string(port));
  for (;;) AcceptAndServe(listener);
}

void ServerLoop() { ServeForever(kPort); }

// Safe to call repeatedly: only the first call starts the thread, and the detached thread is never
// joined.
void Start() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([] {
      SetCurrentThreadName("ScanServer");
      ServerLoop();
    }).detach();
  });
}

}  // namespace ScanServer
