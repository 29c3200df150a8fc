// The colour service: the program's second mode ("--color-service" as first argument). It loads the vendor's
// imaging library from the vendor's COM server folder, opens it with PIBegin and serves its colour correction and
// roll analysis over HTTP/1.0 on TCP port 8086 (or "--port="), on the main thread, one connection at a time, until
// the process is ended. Only clients on this machine's loopback network are served; others get 403.
//
// Its two reply writers are shared with the scan server, which sends all of its text and JSON replies through them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/byte_stream.h"
#include "server/peer_address.h"

namespace ColorService {

// Each writer writes one complete HTTP/1.0 reply: the header in one write, then the body in one write; neither
// flushes nor closes the stream. Texts are UTF-8; Content-Length counts bytes.
// Content-Type text/plain; reason phrases "OK", "Bad Request", "Not Found", "Internal Server Error",
// "Service Unavailable" for 200, 400, 404, 500, 503, and "Error" for any other status.
void SendText(IByteStream& stream, int status, const std::string& text);
// Content-Type application/json; reason "OK" for 200 and "Error" for every other status. The JSON is sent as given.
void SendJson(IByteStream& stream, int status, const std::string& json);

inline constexpr int32_t kDefaultPort = 8086;
inline constexpr int kTimeoutMs = 30000;  // receive and send time-out of each connection
// The smallest body "/ansel/balance" hands the library: the library alone knows how much of the buffer it reads
// for a scene, so a body below one 128 x 128 three-plane 16-bit scene is refused rather than risked.
inline constexpr int32_t kMinimumSceneBytes = 128 * 128 * 3 * 2;

// What the program around the service provides: opening a console window when the preferences ask for one
// ("DebugConsole"). Empty: nothing is opened.
struct Host {
  std::function<void()> OpenConsoleWhenAsked;
};

// Start-up, serving and shutdown; returns the process exit code: 1 library not loaded, 2 no export bound,
// 3 PIBegin failed, 0 the listener could not start (PIEnd was called). Logs to standard output and, time-stamped,
// to "color_service.txt" in the log directory.
int Run(const std::vector<std::string>& args, const Host& host = {});
// The port of the command line: 8086, replaced by every "--port=" argument whose rest is a whole number.
int32_t PortFromArguments(const std::vector<std::string>& args);
// Loads "PakonIMAu.dll" from the vendor's COM server folder (whose folder becomes the library search folder);
// false with a "[COLOR] " line when the folder, the file or the load fails. The library is never unloaded.
bool LoadVendorDll();
// Listens on 0.0.0.0:port and serves connections one after another; returns only when the listener cannot start.
void Serve(int32_t port);
// Reads one request and answers it. Failures (read or write errors, time-outs) are thrown to the caller.
void HandleRequest(IByteStream& connection, const PeerAddress& peer);
// Up to n bytes of body: fewer when the stream ended first. Memory grows only with the bytes that arrived.
std::vector<uint8_t> ReadBody(IByteStream& stream, int32_t n);
// The first value of `name` in the query that parses as a decimal whole number; the default when none does.
int32_t GetQueryInt(const std::string& query, const std::string& name, int32_t defaultValue);

// True once PIBegin returned 0; the library routes answer 503 before.
bool PiReady();
// Back to the state of process start, for tests.
void ResetForTest();

}  // namespace ColorService
