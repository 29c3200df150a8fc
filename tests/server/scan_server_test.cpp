// The scan server's request handling: raw request bytes in, the exact reply out, over in-memory streams and over
// loopback sockets.
#include "server/scan_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/scan_server_internal.h"
#include "server/tcp_socket.h"
#include "tests/support/console_capture.h"
#include "tests/server/memory_stream.h"

namespace {

// The 404 body lists the routes; every unknown path in the cases below, and in the loopback test,
// must get exactly this text, so a change to the route list means a change here too.
const char kNotFound[] =
    "Not found. Endpoints: /info, /tile, /raw-tile, /strip, /buffer, /save-disk, /save-mem8, /kodak-ref, /dump, "
    "/release, /pi/*";
// What /info answers while no scan data is loaded; no save group is prepared in these tests, so
// each 200 reply to /info carries this body.
const char kNotReady[] = "{\"ready\":false,\"message\":\"No scan data. Scan first, then fetch tiles.\"}";
const PeerAddress kRemote{0x0A010203, 40000};  // 10.1.2.3

// One case: the raw bytes fed to the server, the peer they seem to come from, and the expected
// status line, body and first console line.
struct RequestCase {
  const char* Name;
  std::string Request;
  PeerAddress Peer;
  std::string StatusLine;
  std::string Body;
  std::string LogLine;  // the request's log line, empty when none is expected
};

// Lets gtest print a case by its name rather than its request bytes.
std::ostream& operator<<(std::ostream& out, const RequestCase& c) { return out << c.Name; }

class ScanServerRequestTest : public ::testing::TestWithParam<RequestCase> {};

// Runs the case through HandleClient on an in-memory stream and compares status line and body
// exactly; the log line is checked only when the case gives one, and then it must be the first
// console line.
TEST_P(ScanServerRequestTest, AnswersExactly) {
  const RequestCase& c = GetParam();
  TestSupport::ConsoleCapture console;
  MemoryStream stream(c.Request);
  stream.StaySilent();  // every reply must come without the client closing its side
  ScanServer::HandleClient(stream, c.Peer);
  EXPECT_EQ(stream.StatusLine(), c.StatusLine);
  EXPECT_EQ(stream.Body(), c.Body);
  if (!c.LogLine.empty()) {
    ASSERT_FALSE(console.Lines().empty());
    EXPECT_EQ(console.Lines()[0], c.LogLine);
  }
}

// A client on this machine; the port number plays no part.
const PeerAddress kLocal = PeerAddress::Loopback(50000);

// Points the cases bear out: an HTTP/1.1 request still gets an HTTP/1.0 reply, HEAD gets the body,
// "TwoBlanks" splits on single spaces so the path is empty and the log shows "GET " alone, "/pi/"
// by itself is no route, percent signs are not decoded, a control byte is logged escaped while
// byte 0xE9 is logged as its UTF-8 character, and an address of the loopback network other than
// kLocal's still counts as local.
INSTANTIATE_TEST_SUITE_P(
    Requests, ScanServerRequestTest,
    ::testing::Values(
        RequestCase{"Info", "GET /info HTTP/1.0\r\nHost: x\r\n\r\n", kLocal, "HTTP/1.0 200 OK", kNotReady,
                    "[SERV] GET /info"},
        RequestCase{"InfoWithoutHeaders", "GET /info HTTP/1.0\r\n\r\n", kLocal, "HTTP/1.0 200 OK", kNotReady, ""},
        RequestCase{"InfoWithQuery", "GET /info?x=1 HTTP/1.1\r\n\r\n", kLocal, "HTTP/1.0 200 OK", kNotReady,
                    "[SERV] GET /info?x=1"},
        RequestCase{"PostServedLikeGet", "POST /info HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", kLocal,
                    "HTTP/1.0 200 OK", kNotReady, "[SERV] POST /info"},
        RequestCase{"HeadGetsTheBodyToo", "HEAD /info HTTP/1.0\r\n\r\n", kLocal, "HTTP/1.0 200 OK", kNotReady, ""},
        RequestCase{"UpperCasePath", "GET /INFO HTTP/1.1\r\n\r\n", kLocal, "HTTP/1.0 404 Not Found", kNotFound,
                    "[SERV] GET /INFO"},
        RequestCase{"TrailingSlash", "GET /info/ HTTP/1.1\r\n\r\n", kLocal, "HTTP/1.0 404 Not Found", kNotFound, ""},
        RequestCase{"TwoBlanks", "GET  /info HTTP/1.0\r\n\r\n", kLocal, "HTTP/1.0 404 Not Found", kNotFound,
                    "[SERV] GET "},
        RequestCase{"OneWord", "GET\r\n\r\n", kLocal, "HTTP/1.0 400 Bad Request", "Bad request", ""},
        RequestCase{"EmptyLine", "\r\n\r\n", kLocal, "HTTP/1.0 400 Bad Request", "Bad request", ""},
        RequestCase{"PercentNotDecoded", "GET /%69nfo HTTP/1.0\r\n\r\n", kLocal, "HTTP/1.0 404 Not Found", kNotFound,
                    ""},
        RequestCase{"PrefixOfRoutesIsNoRoute", "GET /pi/ HTTP/1.0\r\n\r\n", kLocal, "HTTP/1.0 404 Not Found", kNotFound,
                    ""},
        RequestCase{"ControlCharactersLoggedEscaped", "GET /x\x1B[2J HTTP/1.0\r\n\r\n", kLocal,
                    "HTTP/1.0 404 Not Found", kNotFound, "[SERV] GET /x\\x1B[2J"},
        RequestCase{"HighBytesLoggedAsTheirCharacters", "GET /\xE9 HTTP/1.0\r\n\r\n", kLocal, "HTTP/1.0 404 Not Found",
                    kNotFound, "[SERV] GET /\xC3\xA9"},
        RequestCase{"RemoteMayLook", "GET /info HTTP/1.0\r\n\r\n", kRemote, "HTTP/1.0 200 OK", kNotReady, ""},
        RequestCase{"RemoteMayNotRelease", "GET /release HTTP/1.0\r\n\r\n", kRemote, "HTTP/1.0 403 Error",
                    "Forbidden: /release answers only clients on this machine", "[SERV] GET /release"},
        RequestCase{"RemoteUnknownPath", "GET /nothing HTTP/1.0\r\n\r\n", kRemote, "HTTP/1.0 404 Not Found", kNotFound,
                    ""},
        RequestCase{"LoopbackNetworkIsLocal", "GET /release HTTP/1.0\r\n\r\n", PeerAddress{0x7F0000FE, 1},
                    "HTTP/1.0 200 OK", "{\"released\":false,\"message\":\"Nothing to release\"}", ""},
        RequestCase{"RequestLineTooLong", "GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n", kLocal,
                    "HTTP/1.0 400 Bad Request", "Bad request: request line too long", ""},
        RequestCase{"HeaderBlockTooLong", "GET /info HTTP/1.0\r\nX: " + std::string(70000, 'b') + "\r\n\r\n", kLocal,
                    "HTTP/1.0 400 Bad Request", "Bad request: header block too long", ""}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.Name); });

// The header block lacks its closing blank line and the stream never ends, so reading throws
// StreamError and not one byte of reply is written.
TEST(ScanServer, SilentClientGetsNoReply) {
  MemoryStream stream("GET /info HTTP/1.0\r\nHost: x\r\n");
  stream.StaySilent();
  EXPECT_THROW(ScanServer::HandleClient(stream, kLocal), StreamError);
  EXPECT_EQ(stream.Output(), "");
}

// A connected test client: sends, then reads the whole reply until the server closes.
std::string Exchange(uint16_t port, const std::string& request, bool closeSendingSide = false) {
  TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, port, 60000);  // generous: a loaded machine
  if (!request.empty()) client.Write(request.data(), request.size());
  // Half-closing tells the server the request is over even when it has no blank line.
  if (closeSendingSide) client.ShutdownSend();
  std::string reply;
  char buffer[65536];
  size_t n;
  while ((n = client.Read(buffer, sizeof buffer)) > 0) reply.append(buffer, n);
  return reply;
}

// Serves a fixed number of connections on a system-chosen port from a background thread; the
// destructor joins that thread, so it returns only once that many connections have been served.
class LoopbackServer {
 public:
  // The listener is opened in the initialiser list, before the thread body starts using it.
  explicit LoopbackServer(int connections) : listener_(ScanServer::OpenListener(0)) {
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) ScanServer::AcceptAndServe(listener_);
    });
  }
  ~LoopbackServer() { thread_.join(); }
  uint16_t Port() const { return listener_.Port(); }

 private:
  TcpListener listener_;
  std::thread thread_;
};

TEST(ScanServerLoopback, RequestLineAndEmptyLineAreAnsweredAtOnce) {
  // The client keeps its side open: a server that waited for more would drop it without a reply.
  LoopbackServer server(1);
  const std::string reply = Exchange(server.Port(), "GET /info HTTP/1.0\r\n\r\n");
  // Only the status line is compared: the text before the first CRLF.
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 200 OK");
}

TEST(ScanServerLoopback, ReplySurvivesUnreadRequestBytes) {
  // The client sends far more than the server reads; closing without draining would reset the connection and could
  // destroy the reply before the client reads it.
  LoopbackServer server(1);
  // 200000 bytes follow the blank line, far beyond what the server reads for a request.
  const std::string request = "GET /nothing HTTP/1.0\r\n\r\n" + std::string(200000, 'z');
  const std::string reply = Exchange(server.Port(), request);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 404 Not Found");
  // The body is everything after the first blank line, and it must arrive whole.
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), kNotFound);
}

TEST(ScanServerLoopback, SilentClientIsCutOffAndTheNextServed) {
  TestSupport::ConsoleCapture console;
  // Two connections: the silent one, then the one from the second thread.
  LoopbackServer server(2);
  const auto start = std::chrono::steady_clock::now();
  TcpConnection silent = TcpConnection::Connect(TcpListener::kLoopbackAddress, server.Port(), 10000);
  std::string second;
  // Sent while the silent client still holds the server, which answers one client at a time; this
  // reply can only come after the silent one is cut off.
  std::thread next([&] { second = Exchange(server.Port(), "GET /info HTTP/1.0\r\nHost: a\r\n\r\n"); });
  char byte;
  // A read of 0 bytes means the server closed the connection.
  EXPECT_EQ(silent.Read(&byte, 1), 0u) << "the server closes the silent connection without a reply";
  const auto cutOff = std::chrono::steady_clock::now() - start;
  next.join();
  // The server waits about 5 s before dropping a silent client; 4900 ms leaves room for timer
  // coarseness.
  EXPECT_GE(cutOff, std::chrono::milliseconds(4900));
  EXPECT_LT(cutOff, std::chrono::seconds(60));  // only that it ends: a loaded machine may take a while
  EXPECT_EQ(second.substr(0, second.find("\r\n")), "HTTP/1.0 200 OK");
  bool logged = false;
  // rfind with position 0 is a prefix test on each captured line.
  for (const std::string& line : console.Lines()) logged = logged || line.rfind("[SERV] Error: read timed out", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST(ScanServerLoopback, ClosedSendingSideCompletesTheRequest) {
  LoopbackServer server(1);
  // "GET /info" has no version and no CRLF; closing the sending side makes the server take what
  // arrived as the whole request line.
  const std::string reply = Exchange(server.Port(), "GET /info", true);
  EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 200 OK");
}

// Accepts by hand, without serving, to look at the peer address the listener reports.
TEST(ScanServerLoopback, PeerAddressIsTheClients) {
  TcpListener listener = ScanServer::OpenListener(0);
  TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, listener.Port(), 10000);
  TcpConnection accepted = listener.Accept();
  EXPECT_TRUE(accepted.Peer().IsLoopback());
  EXPECT_EQ(accepted.Peer().Ipv4, TcpListener::kLoopbackAddress);
  // The client's port is chosen by the system, so only non-zero is checked.
  EXPECT_NE(accepted.Peer().Port, 0);
}

// The port is already bound, so ServeForever must fail to bind, write exactly one console line and
// return rather than loop.
TEST(ScanServerLoopback, TakenPortFailsToStart) {
  TcpListener taken = TcpListener::Listen(TcpListener::kAnyAddress, 0, 4);
  TestSupport::ConsoleCapture console;
  ScanServer::ServeForever(taken.Port());
  ASSERT_EQ(console.Lines().size(), 1u);
  // Only the start of the line is fixed; it may go on with the system's error text.
  EXPECT_EQ(console.Lines()[0].rfind("[SERV] Failed to start: bind to 0.0.0.0:" + std::to_string(taken.Port()), 0), 0u)
      << console.Lines()[0];
}

}  // namespace
