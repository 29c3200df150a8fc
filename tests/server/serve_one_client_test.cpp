// Both servers answer one client at a time; a client that trickles its request must not hold either of them. A
// client sends its request a byte every 2 s while another asks every second; the asker's waits are printed.
#include "server/serve_one_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "server/color_service_internal.h"
#include "server/scan_server_internal.h"
#include "tests/support/console_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the trickling client keeps at it, and how long the other client's asking goes on. Without the bound on a
// whole request the first answer would come only when the trickler stops.
constexpr auto kWindow = std::chrono::seconds(16);
// The longest wait accepted: the request bound (5 s) with a wide margin for a loaded machine, still below the window.
constexpr auto kLongestWait = std::chrono::seconds(12);

struct ServerCase {
  const char* Name;
  TcpListener (*Open)();
  void (*Serve)(TcpListener&);
  const char* Ask;       // a well-behaved request
  const char* Answer;    // the start of its reply
  const char* Dropped;   // the log line's start for the trickler
};

std::ostream& operator<<(std::ostream& out, const ServerCase& c) { return out << c.Name; }

std::string Exchange(uint16_t port, const std::string& request) {
  TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, port, 60000);
  client.SetTimeouts(60000, 60000);
  client.Write(request.data(), request.size());
  std::string reply;
  char buffer[4096];
  size_t n;
  while ((n = client.Read(buffer, sizeof buffer)) > 0) reply.append(buffer, n);
  return reply;
}

class SlowClientTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(SlowClientTest, OthersAreAnsweredWhileAClientTrickles) {
  const ServerCase& c = GetParam();
  TestSupport::ConsoleCapture console;
  TcpListener listener = c.Open();
  const uint16_t port = listener.Port();
  std::atomic<bool> stop{false};  // set by the test thread, read by the server's
  std::thread server([&] {
    while (!stop.load()) c.Serve(listener);
  });

  const Clock::time_point start = Clock::now();
  std::thread trickler([&] {
    try {
      TcpConnection slow = TcpConnection::Connect(TcpListener::kLoopbackAddress, port, 60000);
      const std::string request = std::string(c.Ask);
      for (size_t i = 0; i < request.size() && Clock::now() - start < kWindow; ++i) {
        slow.Write(&request[i], 1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
      }
    } catch (const StreamError&) {
      // The server dropped this client: what the bound is for.
    }
  });

  std::vector<double> waits;  // seconds
  while (Clock::now() - start < kWindow) {
    const Clock::time_point asked = Clock::now();
    const std::string reply = Exchange(port, c.Ask);
    waits.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
    EXPECT_EQ(reply.rfind(c.Answer, 0), 0u) << reply.substr(0, 40);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  trickler.join();
  stop.store(true);
  Exchange(port, c.Ask);  // lets the server's loop see the stop
  server.join();

  std::string list;
  for (double w : waits) list += (list.empty() ? "" : " ") + std::to_string(w).substr(0, 4);
  std::printf("%s: %zu answers while a client trickled; waits (s): %s\n", c.Name, waits.size(), list.c_str());
  ASSERT_FALSE(waits.empty());
  EXPECT_LT(*std::max_element(waits.begin(), waits.end()), std::chrono::duration<double>(kLongestWait).count());
  EXPECT_GE(waits.size(), 3u);
  bool logged = false;
  for (const std::string& line : console.Lines()) {
    logged = logged || (line.rfind(c.Dropped, 0) == 0 && line.find("too slow a client") != std::string::npos);
  }
  EXPECT_TRUE(logged) << "the trickler's drop is logged";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SlowClientTest,
    ::testing::Values(ServerCase{"ScanServer", [] { return ScanServer::OpenListener(0); }, ScanServer::AcceptAndServe,
                                 "GET /info HTTP/1.0\r\nHost: slow.client.example\r\n\r\n", "HTTP/1.0 200 OK",
                                 "[SERV] Error: read timed out"},
                      ServerCase{"ColorService", [] { return ColorService::OpenListener(0); },
                                 ColorService::AcceptAndServe,
                                 "GET /health HTTP/1.0\r\nHost: slow.client.example\r\n\r\n", "HTTP/1.0 200 OK",
                                 "[COLOR] Error: read timed out"}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.Name); });

}  // namespace
