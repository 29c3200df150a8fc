// A reply's pace over loopback sockets, served through the servers' loop: a client on a slow link and a server that
// pauses between its writes keep the reply whole; a client that stops taking it is dropped and the next client is
// answered. The handler gives the connection a reserve of 8 s instead of 30 s so that this runs in seconds; the
// floor and the request's bounds are the servers' own. On loopback a client at 40 KiB/s shows the server progress
// about every 3 s (a window update per 64 KiB read, a blocked send woken once a third of its buffer has gone).
#include "server/tcp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/serve_one_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr ClientPace kTestPace{kClientPace.RequestGraceMs, kClientPace.MinRequestBytesPerSecond, 8000,
                               kClientPace.MinReplyBytesPerSecond};
constexpr size_t kSlowLinkBytesPerSecond = 40 * 1024;
// How long the slow link reads at its rate before it takes the rest as fast as it comes: past the reserve, and the
// reply is larger than the socket buffers (under a megabyte) hold plus what the link reads meanwhile.
constexpr auto kSlowLinkTime = std::chrono::seconds(12);
// How long a client that stops taking holds on before it gives up by itself.
constexpr auto kStalledClientTime = std::chrono::seconds(30);
const std::string kOtherReply = "HTTP/1.0 200 OK\r\n\r\nother";

enum class Client { SlowLink, AtOnce, TakesNothing, TakesAByteEverySecond };

struct ReplyCase {
  const char* Name;
  size_t Bytes;      // the reply's body
  size_t WriteSize;  // the handler writes the body in pieces of this size
  int PauseMs;       // and pauses this long before each piece
  Client How;
  bool Whole;  // the client gets the whole reply; otherwise it is dropped and the next client is answered
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.Name; }

uint8_t BodyByte(size_t i) { return static_cast<uint8_t>(i * 7 % 251); }

std::string ReadHead(TcpConnection& connection) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const size_t n = connection.Read(buffer, sizeof buffer);
    if (n == 0) break;
    head.append(buffer, n);
  }
  return head;
}

// Answers "/other" at once and any other path with the case's reply, written as the case says.
void Answer(const ReplyCase& c, TcpConnection& connection) {
  if (ReadHead(connection).rfind("GET /other ", 0) == 0) {
    WriteText(connection, kOtherReply);
    return;
  }
  EXPECT_EQ(connection.SetPace(kTestPace), "");
  WriteText(connection, "HTTP/1.0 200 OK\r\n\r\n");
  std::vector<uint8_t> body(c.Bytes);
  for (size_t i = 0; i < body.size(); ++i) body[i] = BodyByte(i);
  for (size_t at = 0; at < body.size(); at += c.WriteSize) {
    std::this_thread::sleep_for(std::chrono::milliseconds(c.PauseMs));
    connection.Write(body.data() + at, std::min(c.WriteSize, body.size() - at));
  }
}

TcpConnection Ask(uint16_t port, const std::string& path) {
  TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, port, 60000);
  client.SetTimeouts(60000, 60000);
  WriteText(client, "GET " + path + " HTTP/1.0\r\n\r\n");
  return client;
}

// Reads until the end of the stream, at most bytesPerSecond until `until` (0: as fast as it comes).
std::string ReadAll(TcpConnection& client, size_t bytesPerSecond, Clock::time_point until) {
  std::string reply;
  std::vector<char> buffer(65536);
  const Clock::time_point start = Clock::now();
  for (;;) {
    size_t allowed = buffer.size();
    if (bytesPerSecond != 0 && Clock::now() < until) {
      const double due = std::chrono::duration<double>(Clock::now() - start).count() * bytesPerSecond;
      allowed = std::min(allowed, static_cast<size_t>(std::max(0.0, due - static_cast<double>(reply.size()))));
      if (allowed == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
    }
    const size_t n = client.Read(buffer.data(), allowed);
    if (n == 0) return reply;
    reply.append(buffer.data(), n);
  }
}

class ReplyPaceTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyPaceTest, SlowClientsAndPausesKeepTheReplyAndStalledClientsAreDropped) {
  const ReplyCase& c = GetParam();
  TcpListener listener = TcpListener::Listen(TcpListener::kLoopbackAddress, 0, 16);
  const uint16_t port = listener.Port();
  std::mutex lock;
  std::vector<std::string> log;  // written by the server thread under lock, read after it has ended
  std::thread server([&] {
    for (int i = 0; i < (c.Whole ? 1 : 2); ++i) {
      ServeOneClient(
          listener, 5000, 30000, 500, [&](TcpConnection& connection, const PeerAddress&) { Answer(c, connection); },
          [&](const std::string& line) {
            std::lock_guard<std::mutex> hold(lock);
            log.push_back(line);
          });
    }
  });

  TcpConnection client = Ask(port, "/reply");
  std::string reply;
  if (c.Whole) {
    reply = ReadAll(client, c.How == Client::SlowLink ? kSlowLinkBytesPerSecond : 0, Clock::now() + kSlowLinkTime);
  } else {
    // The stalled client holds on while another one asks; the other is answered only once the first is dropped.
    std::atomic<bool> answered{false};  // set by the other client's thread, read by this one
    std::string other;
    std::thread next([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      TcpConnection second = Ask(port, "/other");
      other = ReadAll(second, 0, Clock::now());
      answered.store(true);
    });
    const Clock::time_point giveUp = Clock::now() + kStalledClientTime;
    while (!answered.load() && Clock::now() < giveUp) {
      if (c.How == Client::TakesAByteEverySecond) {
        char byte;
        if (client.Read(&byte, 1) == 1) reply += byte;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(answered.load()) << "the stalled client still held the server after "
                                 << std::chrono::duration_cast<std::chrono::seconds>(kStalledClientTime).count()
                                 << " s";
    client.Close();
    next.join();
    EXPECT_EQ(other, kOtherReply);
  }
  server.join();

  if (c.Whole) {
    EXPECT_EQ(log, std::vector<std::string>{});
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    ASSERT_EQ(reply.size(), head.size() + c.Bytes);
    size_t wrong = 0;
    for (size_t i = 0; i < c.Bytes; ++i) wrong += static_cast<uint8_t>(reply[head.size() + i]) != BodyByte(i);
    EXPECT_EQ(wrong, 0u);
  } else {
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Error: write to 127.0.0.1:", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("too slow a client"), std::string::npos) << log[0];
    std::printf("%s: %s\n", c.Name, log[0].c_str());
  }
}

constexpr size_t kMiB = 1 << 20;

// A connection whose send buffer the system will not fix is answered all the same, through the system's own buffer,
// and the log says so and why.
TEST(SendBuffer, ARefusedSettingIsLoggedAndTheClientIsAnswered) {
#ifdef _WIN32
  constexpr int kNoBufferSpace = 10055;  // WSAENOBUFS
#else
  constexpr int kNoBufferSpace = ENOBUFS;
#endif
  TcpListener listener = TcpListener::Listen(TcpListener::kLoopbackAddress, 0, 16);
  const uint16_t port = listener.Port();
  TcpConnection::SetSendBufferFailureForTest(kNoBufferSpace);
  std::vector<std::string> log;  // written by the server thread, read after it has ended
  std::thread server([&] {
    ServeOneClient(
        listener, 5000, 30000, 500,
        [](TcpConnection& connection, const PeerAddress&) {
          ReadHead(connection);
          WriteText(connection, kOtherReply);
        },
        [&](const std::string& line) { log.push_back(line); });
  });
  TcpConnection client = Ask(port, "/other");
  const std::string reply = ReadAll(client, 0, Clock::now());
  server.join();
  TcpConnection::SetSendBufferFailureForTest(0);

  EXPECT_EQ(reply, kOtherReply);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Send buffer of 127.0.0.1:", 0), 0u) << log[0];
  EXPECT_NE(log[0].find(" not set: "), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("(" + std::to_string(kNoBufferSpace) + ")"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find("the reply goes out through the system's own buffer"), std::string::npos) << log[0];
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyPaceTest,
    ::testing::Values(ReplyCase{"SlowLinkOneWrite", 8 * kMiB, 8 * kMiB, 0, Client::SlowLink, true},
                      ReplyCase{"SlowLinkSmallWrites", 8 * kMiB, 4096, 0, Client::SlowLink, true},
                      ReplyCase{"ServerPausesAfterTheHead", 4096, 4096, 9000, Client::AtOnce, true},
                      ReplyCase{"ServerPausesBetweenWrites", 3 * 65536, 65536, 3000, Client::AtOnce, true},
                      ReplyCase{"ClientTakesNothing", 16 * kMiB, 16 * kMiB, 0, Client::TakesNothing, false},
                      ReplyCase{"ClientTakesAByteEverySecond", 16 * kMiB, 16 * kMiB, 0, Client::TakesAByteEverySecond,
                                false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.Name); });

}  // namespace
