// The colour service against the in-process stand-in library: its request reader, routes and replies through
// memory streams and one loopback connection, the port of the command line, and the start-up's exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <set>
#include <thread>

#include "scanner/com_bridge.h"
#include "scanner/com_platform.h"
#include "server/color_service.h"
#include "server/color_service_internal.h"
#include "server/pi_library.h"
#include "tests/server/memory_stream.h"
#include "tests/support/console_capture.h"
#include "tests/vendor_standin/fake_pi_library.h"

namespace {

using StandinPi::Variant;

// Packs each 16-bit sample low byte first, the order the service reads and writes planar bodies
// in. For example, 16383 becomes 0xFF then 0x3F, and six samples make the 12 bytes that a 2 by 1
// request with three planes expects.
std::string Octets(const std::vector<uint16_t>& samples) {
  std::string bytes;
  for (uint16_t s : samples) {
    bytes += static_cast<char>(s & 0xFF);
    bytes += static_cast<char>(s >> 8);
  }
  return bytes;
}

class ColorServiceRequest : public ::testing::Test {
 protected:
  ColorServiceRequest() {
    PiLibrary::Resolve();
    PiLibrary::PIBegin(std::string(ComBridge::kServerFolder), 1, 2, 1);
    ColorService::SetPiReady(true);
  }

  // Runs a whole request through the service on an in-memory stream and returns that stream, whose
  // output the tests read back as status line, header and body. The peer defaults to a loopback
  // address, which the service requires before it serves a route.
  MemoryStream Send(const std::string& request, PeerAddress peer = PeerAddress::Loopback(1)) {
    MemoryStream stream(request);
    ColorService::HandleRequest(stream, peer);
    return stream;
  }
  // Builds an HTTP/1.0 POST whose Content-Length is the body's byte count, so the service gets
  // exactly as many body bytes as announced.
  MemoryStream Post(const std::string& url, const std::string& body) {
    return Send("POST " + url + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  // Drops the first journal entry, the PIBegin of the fixture's constructor, so an empty result
  // means the requests under test called nothing in the library.
  std::vector<std::string> LibraryCalls() const {
    std::vector<std::string> calls = StandinPi::Journal();
    calls.erase(calls.begin());  // the fixture's PIBegin
    return calls;
  }

  FakePiLibrary library_;
  TestSupport::ConsoleCapture console_;
};

struct Exchange {
  const char* Name;
  std::string Request;
  std::string StatusLine;
  std::string Body;
};

class ColorServiceAnswers : public ColorServiceRequest, public ::testing::WithParamInterface<Exchange> {};

// Each row sends one raw request and compares the status line and body exactly, so reason phrases
// and message texts are part of what is checked.
TEST_P(ColorServiceAnswers, Exactly) {
  const MemoryStream reply = Send(GetParam().Request);
  EXPECT_EQ(reply.StatusLine(), GetParam().StatusLine);
  EXPECT_EQ(reply.Body(), GetParam().Body);
}

// The body of every 404, listing the routes; matching is exact and case-sensitive, so /Health and
// /health/ both fall through to it.
const char kEndpoints[] = "Endpoints: /health, /status, /correct, /ansel/*";

// Expected length is width x height x channels x 2, with three channels when none is given: 2 x 1
// x 3 x 2 = 12. A Content-Length that is not a number counts as 0, and the last such header wins
// whatever its case. 65536 x 65536 x 1 x 2 = 8589934592 exceeds the 32-bit limit, and a product
// past 64 bits is reported as "more than" the 64-bit maximum.
INSTANTIATE_TEST_SUITE_P(
    Routes, ColorServiceAnswers,
    ::testing::Values(
        Exchange{"Health", "GET /health HTTP/1.0\r\nHost: x\r\n\r\n", "HTTP/1.0 200 OK", "ok"},
        Exchange{"HealthWithoutHeaders", "GET /health HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "ok"},
        Exchange{"CaseDiffers", "GET /Health HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", kEndpoints},
        Exchange{"TrailingSlash", "GET /health/ HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", kEndpoints},
        Exchange{"NoBlank", "GET\r\n\r\n", "HTTP/1.0 400 Bad Request", "Bad request"},
        Exchange{"WidthZero", "GET /correct?width=0&height=5 HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
                 "width and height required"},
        Exchange{"ShortBody", "POST /correct?width=2&height=1 HTTP/1.0\r\nContent-Length: 10\r\n\r\n0123456789",
                 "HTTP/1.0 400 Bad Request", "Expected 12 bytes, got Content-Length: 10"},
        Exchange{"LengthNotANumber", "POST /correct?width=2&height=1 HTTP/1.0\r\nContent-Length: ten\r\n\r\n",
                 "HTTP/1.0 400 Bad Request", "Expected 12 bytes, got Content-Length: 0"},
        Exchange{"LaterLengthWins",
                 "POST /correct?width=2&height=1 HTTP/1.0\r\nContent-Length: 12\r\ncontent-length: 3\r\n\r\n",
                 "HTTP/1.0 400 Bad Request", "Expected 12 bytes, got Content-Length: 3"},
        Exchange{"NoChannels", "POST /correct?width=2&height=1&channels=0 HTTP/1.0\r\n\r\n",
                 "HTTP/1.0 400 Bad Request", "channels must be 1 or more"},
        Exchange{"BeyondInt32", "POST /correct?width=65536&height=65536&channels=1 HTTP/1.0\r\n\r\n",
                 "HTTP/1.0 400 Bad Request", "width x height x channels x 2 = 8589934592 bytes exceeds 2147483647"},
        Exchange{"BeyondInt64", "POST /correct?width=2029471050&height=862091158&channels=2147483647 HTTP/1.0\r\n\r\n",
                 "HTTP/1.0 400 Bad Request",
                 "width x height x channels x 2 = more than 9223372036854775807 bytes exceeds 2147483647"},
        Exchange{"BalanceWithoutBody", "POST /ansel/balance HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request",
                 "Body required (planar data)"},
        Exchange{"BalanceBelowAScene", "POST /ansel/balance HTTP/1.0\r\nContent-Length: 6\r\n\r\nabcdef",
                 "HTTP/1.0 400 Bad Request",
                 "Body of 6 bytes is smaller than the smallest scene (98304 bytes)"},
        Exchange{"StartRoll", "GET /ansel/start-roll HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "{\"result\":0}"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each request fails validation (zero width, zero channels, a size over the limit, a balance body
// smaller than a scene), and none may leave a library call in the journal.
TEST_F(ColorServiceRequest, RefusedRequestsNeverReachTheLibrary) {
  for (const char* request : {"GET /correct?width=0 HTTP/1.0\r\n\r\n",
                              "POST /correct?width=2&height=1&channels=0 HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
                              "POST /correct?width=65536&height=65536 HTTP/1.0\r\n\r\n",
                              "POST /ansel/balance HTTP/1.0\r\nContent-Length: 6\r\n\r\nabcdef"}) {
    Send(request);
  }
  EXPECT_TRUE(LibraryCalls().empty());
}

// Only a request line that parses gets a log line, with the method, the URL including its query,
// and the announced body length. The header name matches in any case and the blanks before the
// number are skipped; the malformed GET logs nothing.
TEST_F(ColorServiceRequest, RequestLogLineAndNoneForABadRequest) {
  Send("POST /status?x=1 HTTP/1.0\r\nCONTENT-LENGTH:    7\r\n\r\n1234567");
  Send("GET\r\n\r\n");
  EXPECT_EQ(console_.StartingWith("[COLOR]"), std::vector<std::string>{"[COLOR] POST /status?x=1 (body=7)"});
}

// /status ignores the method, so GET and POST must give byte-identical replies; its body wraps the
// library's own status JSON, here with 19 resolved exports.
TEST_F(ColorServiceRequest, StatusIsTheSameForEveryMethod) {
  const MemoryStream get = Send("GET /status HTTP/1.0\r\n\r\n");
  const MemoryStream post = Send("POST /status HTTP/1.0\r\n\r\n");
  EXPECT_EQ(get.Output(), post.Output());
  EXPECT_EQ(get.Body(), "{\"piReady\":true,\"exports\":" + PiLibrary::StatusJson() + "}");
  const nlohmann::json status = nlohmann::json::parse(get.Body());
  EXPECT_TRUE(status["exports"]["resolved"].get<bool>());
  EXPECT_EQ(status["exports"]["exports"].size(), 19u);
}

TEST_F(ColorServiceRequest, CorrectSendsTheLibrarysPlanesBack) {
  // Two columns, one row, three planes; the stand-in's values worked out by hand.
  const MemoryStream reply = Post("/correct?width=2&height=1", Octets({0, 100, 16383, 20000, 5, 6}));
  EXPECT_EQ(reply.Header(),
            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 12\r\n"
            "Connection: close\r\n\r\n");
  EXPECT_EQ(reply.Body(), Octets({16383, 16284, 0, 1, 49134, 49132}));
  // The library gets width 2, height 1 and the default three planes.
  EXPECT_EQ(LibraryCalls(), std::vector<std::string>{"PIColorCorrectColNegPlanarScan(buf,2,1,0,3)"});
}

TEST_F(ColorServiceRequest, CorrectReadsABodyThatArrivesByteByByte) {
  MemoryStream stream("POST /correct?width=1&height=1&channels=1 HTTP/1.0\r\nContent-Length: 2\r\n\r\n" +
                      Octets({16000}));
  // One byte per read, so the service must keep reading until both announced bytes have arrived
  // rather than take the first read as the whole body.
  stream.ReadPieces(1);
  ColorService::HandleRequest(stream, PeerAddress::Loopback(1));
  EXPECT_EQ(stream.Body(), Octets({383}));
}

// A failing library result becomes 500. The text reply of /correct names the function and its
// result, while the JSON reply of the roll routes carries the result in its body under the reason
// phrase Error.
TEST_F(ColorServiceRequest, LibraryRefusalIs500) {
  StandinPi::SetResult("PIColorCorrectColNegPlanarScan", -7);
  StandinPi::SetResult("PIAnselAnalyzeRoll", 3);
  const MemoryStream correct = Post("/correct?width=1&height=1&channels=1", "ab");
  EXPECT_EQ(correct.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(correct.Body(), "PIColorCorrectColNegPlanarScan returned -7");
  const MemoryStream analyze = Send("GET /ansel/analyze?rollId=4 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(analyze.StatusLine(), "HTTP/1.0 500 Error");
  EXPECT_EQ(analyze.Body(), "{\"result\":3}");
}

// Each identifier is the first value that parses as a number: rollId=3&rollId=4 gives 3,
// rollId=abc&rollId=5 gives 5, a missing sceneId gives 0, and +8 parses as 8.
TEST_F(ColorServiceRequest, RollRoutesPassTheirIdentifiers) {
  Send("GET /ansel/start-roll HTTP/1.0\r\n\r\n");
  Send("GET /ansel/add-scene?rollId=3&rollId=4&sceneId=9 HTTP/1.0\r\n\r\n");
  Send("GET /ansel/add-scene?rollId=abc&rollId=5 HTTP/1.0\r\n\r\n");
  Send("GET /ansel/analyze?rollId=+8 HTTP/1.0\r\n\r\n");
  Send("GET /ansel/end-roll?rollId=8 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(LibraryCalls(), (std::vector<std::string>{"PIAnselStartNewRoll(0,2)", "PIAnselAddScene(3,9,0)",
                                                      "PIAnselAddScene(5,0,0)", "PIAnselAnalyzeRoll(8)",
                                                      "PIAnselEndRoll(8,0)"}));
}

TEST_F(ColorServiceRequest, BalanceSendsTheBalancedSceneBack) {
  std::vector<uint16_t> scene(StandinPi::kSceneSamples + 2);
  for (size_t i = 0; i < scene.size(); ++i) scene[i] = static_cast<uint16_t>(i * 13);
  const MemoryStream reply = Post("/ansel/balance?rollId=2&sceneId=5", Octets(scene));
  ASSERT_EQ(reply.StatusLine(), "HTTP/1.0 200 OK");
  std::vector<uint16_t> expected = scene;
  for (size_t i = 0; i < StandinPi::kSceneSamples; ++i) expected[i] = static_cast<uint16_t>(scene[i] + 19);
  EXPECT_EQ(reply.Body(), Octets(expected));
  EXPECT_EQ(LibraryCalls(), std::vector<std::string>{"PIAnselColorSceneBalancePlanar(2,5,buf)"});
}

// With the ready flag cleared, every library route answers 503 whatever its parameters, while
// /health still answers because it needs no library.
TEST_F(ColorServiceRequest, NotReadyAnswers503AndCallsNothing) {
  ColorService::SetPiReady(false);
  for (const char* path : {"/correct", "/ansel/start-roll", "/ansel/add-scene", "/ansel/analyze", "/ansel/balance",
                           "/ansel/end-roll"}) {
    const MemoryStream reply = Send(std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 503 Service Unavailable") << path;
    EXPECT_EQ(reply.Body(), "PIBegin not called") << path;
  }
  EXPECT_EQ(Send("GET /health HTTP/1.0\r\n\r\n").Body(), "ok");
  EXPECT_TRUE(LibraryCalls().empty());
}

TEST_F(ColorServiceRequest, OtherMachinesAreRefused) {
  const MemoryStream reply = Post("/correct?width=1&height=1&channels=1", "ab");
  (void)reply;
  // The first, local request is served; clearing the journal afterwards leaves only what the
  // refused request might call.
  StandinPi::Reset();
  // A peer outside the loopback range gets 403 with no library call, and the refusal is logged
  // with the peer's address and port.
  const MemoryStream refused =
      Send("POST /correct?width=1&height=1&channels=1 HTTP/1.0\r\nContent-Length: 2\r\n\r\nab",
           PeerAddress{0x0A4D0001u, 4000});
  EXPECT_EQ(refused.StatusLine(), "HTTP/1.0 403 Error");
  EXPECT_EQ(refused.Body(), "Forbidden: the colour service answers only clients on this machine");
  EXPECT_TRUE(StandinPi::Journal().empty());
  EXPECT_TRUE(console_.Contains("[COLOR] Refused /correct to 10.77.0.1:4000: not a local client"));
}

// StaySilent makes a read past the given bytes throw StreamError, as a timeout would. The error
// must leave HandleRequest with nothing written, both while the head is unfinished and while the
// body is one byte short.
TEST_F(ColorServiceRequest, SilentClientEndsThroughTheErrorPathWithoutReply) {
  MemoryStream silent("GET /health HTTP/1.0\r\nHost: x\r\n");
  silent.StaySilent();
  EXPECT_THROW(ColorService::HandleRequest(silent, PeerAddress::Loopback(1)), StreamError);
  EXPECT_EQ(silent.Output(), "");
  MemoryStream shortBody("POST /correct?width=1&height=1&channels=1 HTTP/1.0\r\nContent-Length: 2\r\n\r\na");
  shortBody.StaySilent();
  EXPECT_THROW(ColorService::HandleRequest(shortBody, PeerAddress::Loopback(1)), StreamError);
  EXPECT_EQ(shortBody.Output(), "");
  EXPECT_TRUE(LibraryCalls().empty());
}

TEST_F(ColorServiceRequest, ShortBodyIsRefusedAndNeverReachesTheLibrary) {
  // Content-Length promises more than the client sends before closing its side: nothing is made up for the rest.
  const std::string scene = std::to_string(64 << 20);
  // The client closes its side early, so reads end instead of throwing; the service answers 400
  // and logs the same text. The 64 << 20 (67108864) length is not refused as too large: only the
  // missing bytes are reported.
  const struct {
    std::string Request;
    std::string Body;
  } cases[] = {
      {"POST /correct?width=1&height=1&channels=1 HTTP/1.0\r\nContent-Length: 2\r\n\r\na",
       "Body of 1 bytes is shorter than Content-Length: 2"},
      {"POST /ansel/balance HTTP/1.0\r\nContent-Length: " + scene + "\r\n\r\n0123456789",
       "Body of 10 bytes is shorter than Content-Length: " + scene},
  };
  for (const auto& c : cases) {
    const MemoryStream reply = Send(c.Request);
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.0 400 Bad Request") << c.Request.substr(0, 30);
    EXPECT_EQ(reply.Body(), c.Body);
    EXPECT_TRUE(console_.Contains("[COLOR] " + c.Body));
  }
  EXPECT_TRUE(LibraryCalls().empty());
}

// ReadBody is announced 64 MiB but receives ten bytes, and its buffer must grow with what arrives,
// staying at or under 1 MiB of capacity. The second stream delivers 300000 bytes in 7000-byte
// pieces (43 reads), and all must be kept in order.
TEST(ColorServiceBody, MemoryFollowsTheBytesThatArrived) {
  MemoryStream stream("0123456789");
  const std::vector<uint8_t> body = ColorService::ReadBody(stream, 64 << 20);
  EXPECT_EQ(std::string(body.begin(), body.end()), "0123456789");
  EXPECT_LE(body.capacity(), size_t{1} << 20);
  MemoryStream whole(std::string(300000, 'b'));
  whole.ReadPieces(7000);
  EXPECT_EQ(ColorService::ReadBody(whole, 300000), std::vector<uint8_t>(300000, 'b'));
}

// Keys match exactly and case-sensitively, and the first value that parses is used. "1=2" fails, A
// is another key, " a" with its leading blank is not a, and the blanks around -6 are tolerated.
TEST(ColorServiceQuery, FirstValueThatParses) {
  EXPECT_EQ(ColorService::GetQueryInt("a=1&a=2", "a", 9), 1);
  EXPECT_EQ(ColorService::GetQueryInt("a=x&a=2", "a", 9), 2);
  EXPECT_EQ(ColorService::GetQueryInt("a=1=2&A=3", "a", 9), 9);
  EXPECT_EQ(ColorService::GetQueryInt("", "a", 9), 9);
  EXPECT_EQ(ColorService::GetQueryInt("b=4& a=5&a= -6 ", "a", 9), -6);
}

// Without a usable --port the default is 8086. The last --port wins, values that do not parse are
// ignored, and blanks and a plus sign are accepted. There is no range check here, so 70000 passes
// through to the listener.
TEST(ColorServicePort, FromTheCommandLine) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(ColorService::PortFromArguments(Args{"--color-service"}), 8086);
  EXPECT_EQ(ColorService::PortFromArguments(Args{"--color-service", "--port=9000", "--port=9100"}), 9100);
  EXPECT_EQ(ColorService::PortFromArguments(Args{"--color-service", "--port=abc"}), 8086);
  EXPECT_EQ(ColorService::PortFromArguments(Args{"--color-service", "--port= +9001 ", "x"}), 9001);
  EXPECT_EQ(ColorService::PortFromArguments(Args{"--port=9000"}), 8086);  // the first argument is the mode
  EXPECT_EQ(ColorService::PortFromArguments(Args{"--color-service", "--port=70000"}), 70000);
}

// OpenListener(0) lets the system pick a free port, read back through Port(). The server thread
// serves exactly two connections one after the other, and join waits for both. The client reads
// until the service closes the connection, so each reply ends with its body.
TEST(ColorServiceLoopback, ServesOneConnectionAtATime) {
  FakePiLibrary library;
  PiLibrary::Resolve();
  ColorService::SetPiReady(true);
  TestSupport::ConsoleCapture console;
  TcpListener listener = ColorService::OpenListener(0);
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) ColorService::AcceptAndServe(listener);
  });
  auto exchange = [&](const std::string& request) {
    // Generous: on a loaded machine the server thread may wait seconds for a core; a reply that never comes still
    // ends the test.
    TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, listener.Port(), 60000);
    client.SetTimeouts(60000, 60000);
    WriteText(client, request);
    std::string reply;
    char buffer[4096];
    size_t n;
    while ((n = client.Read(buffer, sizeof buffer)) > 0) reply.append(buffer, n);
    return reply;
  };
  const std::string body = Octets({0, 100, 16383, 20000, 5, 6});
  const std::string corrected =
      exchange("POST /correct?width=2&height=1 HTTP/1.0\r\nContent-Length: 12\r\n\r\n" + body);
  // /health ignores the body, but its Content-Length still appears in the request log.
  const std::string health = exchange("GET /health HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde");
  server.join();
  EXPECT_EQ(corrected.substr(corrected.size() - 12), Octets({16383, 16284, 0, 1, 49134, 49132}));
  EXPECT_EQ(health.substr(health.size() - 2), "ok");
  EXPECT_TRUE(console.Contains("[COLOR] GET /health (body=5)"));
}

// The vendor's folder and library as the start-up sees them.
class FolderPlatform final : public IComPlatform {
 public:
  // Installs itself as the process-wide platform for its lifetime, so it must be built before Run
  // and outlive it; the destructor clears the registration.
  FolderPlatform() { SetComPlatform(this); }
  ~FolderPlatform() override { SetComPlatform(nullptr); }
  // Clearing a flag makes one start-up check fail: the folder is missing, the library file is
  // missing, or the load fails.
  bool Folder = true, File = true, Loads = true;
  std::vector<std::string> Loaded;
  void SuppressErrorBoxes() override {}
  void SetLibraryFolder(const std::string& folder) override { LibraryFolder = folder; }
  // Records every requested name and returns a non-null handle only while Loads is set, otherwise
  // reporting a nonzero error.
  void* LoadLibraryByName(const std::string& name, uint32_t& error) override {
    Loaded.push_back(name);
    error = Loads ? 0 : 193;
    return Loads ? reinterpret_cast<void*>(FakePiLibrary::kModule) : nullptr;
  }
  VendorResult EnterMultithreadedApartment() override { return 0; }
  VendorResult CreateInstance(const VendorGuid&, const VendorGuid&, void**) override { return -1; }
  bool PostWindowMessage(void*, uint32_t, uintptr_t, intptr_t) override { return false; }
  bool DirectoryExists(const std::string&) override { return Folder; }
  bool FileExists(const std::string&) override { return File; }
  std::vector<std::string> ListLibraries(const std::string&) override { return {}; }
  std::string LibraryFolder;
};

// The folder and library path the start-up is expected to check and load.
const std::string kFolder = "C:\\Program Files\\Pakon\\F-X35 COM SERVER";
const std::string kLibrary = kFolder + "\\PakonIMAu.dll";

struct StartCase {
  const char* Name;
  void (*Arrange)(FolderPlatform&);
  Variant Exports;
  int ExitCode;
  std::string LastLine;
};

class ColorServiceStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(ColorServiceStart, ExitCodeAndLastLine) {
  FolderPlatform platform;
  GetParam().Arrange(platform);
  FakePiLibrary library(GetParam().Exports);
  TestSupport::ConsoleCapture console;
  // Port 70000 passes argument parsing but cannot be opened, so even the case where every earlier
  // step succeeds ends at the listener.
  EXPECT_EQ(ColorService::Run({"--color-service", "--port=70000"}), GetParam().ExitCode);
  const std::vector<std::string> lines = console.Lines();
  // The banner is a rule of 60 equals signs, the title, an unchecked line, the port as given, a
  // build line and a blank line.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], std::string(60, '='));
  EXPECT_EQ(lines[1], "DIDOV EDOZU DUVIRUZ");
  EXPECT_EQ(lines[3], "Port:  70000");
  EXPECT_EQ(lines[4].rfind("Build: ", 0), 0u);
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines.back(), GetParam().LastLine);
}

// Exit code is 1 for a missing folder, a missing file or a failed load, 2 when the exports do not
// resolve, and 0 when only the listener fails after PIEnd has run.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ColorServiceStart,
    ::testing::Values(
        StartCase{"NoFolder", [](FolderPlatform& p) { p.Folder = false; }, Variant::Full, 1,
                  "[COLOR] COM server dir not found: " + kFolder},
        StartCase{"NoLibrary", [](FolderPlatform& p) { p.File = false; }, Variant::Full, 1,
                  "[COLOR] PakonIMAu.dll not found: " + kLibrary},
        StartCase{"LoadFails", [](FolderPlatform& p) { p.Loads = false; }, Variant::Full, 1,
                  "[COLOR] LoadLibraryW failed: " + kLibrary},
        StartCase{"NoExport", [](FolderPlatform&) {}, Variant::None, 2, "[COLOR] Failed to resolve PI* exports"},
        StartCase{"ListenerFails", [](FolderPlatform&) {}, Variant::Full, 0, "[PI] PIEnd returned 0"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A refused PIBegin ends with 3, leaves the ready flag cleared and calls no PIEnd, so the journal
// holds only the PIBegin, which gets the folder path first.
TEST(ColorServiceStartUp, BeginRefusedEndsWithThreeAndNoEnd) {
  FolderPlatform platform;
  FakePiLibrary library;
  StandinPi::SetResult("PIBegin", -5);
  TestSupport::ConsoleCapture console;
  EXPECT_EQ(ColorService::Run({"--color-service"}), 3);
  EXPECT_EQ(console.Lines().back(), "[COLOR] PIBegin failed: -5");
  EXPECT_FALSE(ColorService::PiReady());
  ASSERT_EQ(StandinPi::Journal().size(), 1u);
  EXPECT_EQ(StandinPi::Journal()[0].rfind("PIBegin(path=\"" + kFolder + "\",0,0,params=", 0), 0u);
}

// Port -1 fails at the listener, yet the start-up still calls PIEnd, returns 0 and leaves the
// ready flag set. The library is loaded once, by its full path, with its folder set as the library
// folder.
TEST(ColorServiceStartUp, ListenerFailureCallsEndAfterServing) {
  FolderPlatform platform;
  FakePiLibrary library;
  TestSupport::ConsoleCapture console;
  EXPECT_EQ(ColorService::Run({"--color-service", "--port=-1"}), 0);
  EXPECT_EQ(platform.Loaded, std::vector<std::string>{kLibrary});
  EXPECT_EQ(platform.LibraryFolder, kFolder);
  const std::vector<std::string> colour = console.StartingWith("[COLOR]");
  ASSERT_EQ(colour.size(), 3u);
  EXPECT_EQ(colour[0], "[COLOR] Loaded PakonIMAu.dll at 0x10000000");
  EXPECT_EQ(colour[1], "[COLOR] PIBegin succeeded, starting HTTP server...");
  EXPECT_EQ(colour[2], "[COLOR] Failed to start listener: port -1 is outside 0-65535");
  const std::vector<std::string> journal = StandinPi::Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1], "PIEnd()");
  EXPECT_TRUE(ColorService::PiReady());
}

}  // namespace
