#include "server/tcp_socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "server/tcp_socket_internal.h"

namespace {

// What a client may still send after its request before the server stops listening to it.
constexpr size_t kDrainLimitBytes = 1 << 20;
constexpr int kDrainSliceMs = 50;
// The most one send hands over. Winsock reports nothing of a send that timed out part-way, so a paced reply goes
// out in slices, each bounded by what the client's reserve allows when it starts.
constexpr size_t kSendSliceBytes = 64 * 1024;
// The send buffer of a paced connection. A blocked send wakes only once a third of the buffer has drained, and the
// system grows the buffer to megabytes on its own (4 MiB on loopback here): a client on a 40 KiB/s link would then
// show progress once every half minute and run out of reserve while taking every byte. A fixed buffer of this size
// (Linux doubles it) shows progress every two seconds at that rate and still carries over 100 MB a second on a
// local network.
constexpr int kPacedSendBufferBytes = 128 * 1024;

// The error a test makes the system give for the send buffer (0: none). Set by a test's thread before the server
// thread it starts, read by that thread.
std::atomic<int> g_sendBufferFailureForTest{0};

// Fixes the send buffer of a paced connection; the system's error code when it refuses (0: done).
int SetPacedSendBuffer(intptr_t handle) {
  if (const int failure = g_sendBufferFailureForTest.load(); failure != 0) return failure;
  return SocketSys::SetSendBuffer(handle, kPacedSendBufferBytes) ? 0 : SocketSys::LastError();
}

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t NowMs() { return NowUs() / 1000; }

// What is left of a budget of graceMs plus one second per bytesPerSecond bytes, counted from startMs.
int64_t LeftMs(int64_t startMs, int graceMs, uint64_t bytes, uint32_t bytesPerSecond) {
  const int64_t allowed = graceMs + static_cast<int64_t>(bytes / bytesPerSecond * 1000 + bytes % bytesPerSecond * 1000 /
                                                                                               bytesPerSecond);
  return startMs + allowed - NowMs();
}

// A per-call time-out (0: none) shortened to the budget left.
int Shorter(int timeoutMs, int64_t leftMs) {
  return timeoutMs > 0 && timeoutMs < leftMs ? timeoutMs : static_cast<int>(std::min<int64_t>(leftMs, 0x7FFFFFFF));
}

[[noreturn]] void Fail(const std::string& operation, int code) {
  throw SocketError(operation + " failed: " + SocketSys::ErrorText(code) + " (" + std::to_string(code) + ")");
}

}  // namespace

std::string PeerAddress::ToString() const {
  return std::to_string(Ipv4 >> 24) + "." + std::to_string((Ipv4 >> 16) & 0xFF) + "." +
         std::to_string((Ipv4 >> 8) & 0xFF) + "." + std::to_string(Ipv4 & 0xFF) + ":" + std::to_string(Port);
}

void TcpConnection::SetSendBufferFailureForTest(int errorCode) { g_sendBufferFailureForTest.store(errorCode); }

TcpConnection::~TcpConnection() { Close(); }

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : handle_(std::exchange(other.handle_, SocketSys::kInvalidSocket)),
      peer_(other.peer_),
      receiveTimeoutMs_(other.receiveTimeoutMs_),
      sendTimeoutMs_(other.sendTimeoutMs_),
      pace_(other.pace_),
      progress_(other.progress_) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, SocketSys::kInvalidSocket);
    peer_ = other.peer_;
    receiveTimeoutMs_ = other.receiveTimeoutMs_;
    sendTimeoutMs_ = other.sendTimeoutMs_;
    pace_ = other.pace_;
    progress_ = other.progress_;
  }
  return *this;
}

TcpConnection TcpConnection::Connect(uint32_t address, uint16_t port, int timeoutMs) {
  const intptr_t handle = SocketSys::OpenStream();
  if (handle == SocketSys::kInvalidSocket) Fail("socket", SocketSys::LastError());
  TcpConnection connection(handle, PeerAddress{address, port});
  connection.SetTimeouts(timeoutMs, timeoutMs);
  if (!SocketSys::Connect(handle, address, port))
    Fail("connect to " + connection.peer_.ToString(), SocketSys::LastError());
  SocketSys::SetNoDelay(handle);
  return connection;
}

bool TcpConnection::IsOpen() const { return handle_ != SocketSys::kInvalidSocket; }

void TcpConnection::ReadTooSlow() const {
  throw SocketError("read timed out: " + peer_.ToString() + " sent " + std::to_string(progress_.BytesRead) +
                    " bytes in " + std::to_string(NowMs() - progress_.ReadStartMs) + " ms, too slow a client");
}

void TcpConnection::WriteTooSlow() const {
  throw SocketError("write to " + peer_.ToString() + " timed out: the client took " +
                    std::to_string(progress_.BytesWritten) + " bytes of the reply in " +
                    std::to_string(progress_.WriteWaitedUs / 1000) + " ms of waiting, falling " +
                    std::to_string(pace_.ReplyGraceMs) + " ms behind " + std::to_string(pace_.MinReplyBytesPerSecond) +
                    " bytes a second, too slow a client");
}

int TcpConnection::ReadTimeoutMs() const {
  if (pace_.MinRequestBytesPerSecond == 0) return receiveTimeoutMs_;
  const int64_t left =
      LeftMs(progress_.ReadStartMs, pace_.RequestGraceMs, progress_.BytesRead, pace_.MinRequestBytesPerSecond);
  if (left <= 0) ReadTooSlow();
  return Shorter(receiveTimeoutMs_, left);
}

int TcpConnection::WriteTimeoutMs() const {
  if (pace_.MinReplyBytesPerSecond == 0) return sendTimeoutMs_;
  if (progress_.WriteReserveUs <= 0) WriteTooSlow();
  return Shorter(sendTimeoutMs_, (progress_.WriteReserveUs + 999) / 1000);
}

bool TcpConnection::ReserveBoundsWrite() const {
  return pace_.MinReplyBytesPerSecond != 0 &&
         (sendTimeoutMs_ <= 0 || (progress_.WriteReserveUs + 999) / 1000 <= sendTimeoutMs_);
}

// The reserve is a bucket: waiting drains it, bytes taken refill it at one second per MinReplyBytesPerSecond, and it
// holds at most ReplyGraceMs. The server's own work between writes never touches it, and bytes the socket buffers
// swallow at once earn no more than a full bucket, so a client that stops taking is dropped ReplyGraceMs after the
// buffers fill, however much went before.
void TcpConnection::CountWrite(int64_t waitedUs, uint64_t sent) {
  if (pace_.MinReplyBytesPerSecond == 0) return;
  const int64_t earnedUs = static_cast<int64_t>(sent * 1000000 / pace_.MinReplyBytesPerSecond);
  progress_.WriteReserveUs =
      std::min<int64_t>(progress_.WriteReserveUs - waitedUs + earnedUs, int64_t{pace_.ReplyGraceMs} * 1000);
  progress_.WriteWaitedUs += waitedUs;
  progress_.BytesWritten += sent;
}

size_t TcpConnection::Read(void* buffer, size_t size) {
  if (!IsOpen()) throw SocketError("read on a closed connection");
  const int timeoutMs = ReadTimeoutMs();
  if (pace_.MinRequestBytesPerSecond != 0 && !SocketSys::SetTimeouts(handle_, timeoutMs, sendTimeoutMs_)) {
    Fail("setting time-outs", SocketSys::LastError());
  }
  const SocketSys::IoResult result = SocketSys::Receive(handle_, buffer, size);
  if (result.TimedOut) {
    if (timeoutMs != receiveTimeoutMs_) ReadTooSlow();  // what ran out was the exchange's budget
    throw SocketError("read timed out: no data from " + peer_.ToString() + " within " +
                      std::to_string(receiveTimeoutMs_) + " ms");
  }
  if (result.Bytes < 0) Fail("read from " + peer_.ToString(), result.Error);
  progress_.BytesRead += static_cast<uint64_t>(result.Bytes);
  return static_cast<size_t>(result.Bytes);
}

void TcpConnection::Write(const void* data, size_t size) {
  if (!IsOpen()) throw SocketError("write on a closed connection");
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const int timeoutMs = WriteTimeoutMs();
    const bool reserveBound = ReserveBoundsWrite();
    if (pace_.MinReplyBytesPerSecond != 0 && !SocketSys::SetTimeouts(handle_, receiveTimeoutMs_, timeoutMs)) {
      Fail("setting time-outs", SocketSys::LastError());
    }
    const int64_t startUs = NowUs();
    const SocketSys::IoResult result = SocketSys::Send(handle_, bytes, std::min(size, kSendSliceBytes));
    CountWrite(NowUs() - startUs, result.Bytes > 0 ? static_cast<uint64_t>(result.Bytes) : 0);
    if (result.TimedOut) {
      if (reserveBound) WriteTooSlow();
      throw SocketError("write to " + peer_.ToString() + " timed out");
    }
    if (result.Bytes <= 0) Fail("write to " + peer_.ToString(), result.Error);
    bytes += result.Bytes;
    size -= static_cast<size_t>(result.Bytes);
  }
}

void TcpConnection::SetTimeouts(int receiveMs, int sendMs) {
  if (!IsOpen()) return;
  if (!SocketSys::SetTimeouts(handle_, receiveMs, sendMs)) Fail("setting time-outs", SocketSys::LastError());
  receiveTimeoutMs_ = receiveMs;
  sendTimeoutMs_ = sendMs;
}

// A send buffer the system will not fix leaves the connection with the system's own: the reply still goes out and
// the pace still bounds the client, only the progress it shows comes in coarser steps. That is no reason to refuse
// the client, so the caller only learns why, to log it.
std::string TcpConnection::SetPace(const ClientPace& pace) {
  std::string refused;
  if (pace.MinReplyBytesPerSecond != 0 && IsOpen()) {
    if (const int failure = SetPacedSendBuffer(handle_); failure != 0) {
      refused = SocketSys::ErrorText(failure) + " (" + std::to_string(failure) + ")";
    }
  }
  pace_ = pace;
  progress_ = Progress{NowMs(), 0, int64_t{pace.ReplyGraceMs} * 1000, 0, 0};
  return refused;
}

void TcpConnection::ShutdownSend() {
  if (IsOpen()) SocketSys::ShutdownSend(handle_);
}

void TcpConnection::ShutdownAndClose(int drainMs) {
  if (!IsOpen()) return;
  SocketSys::ShutdownSend(handle_);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(drainMs);
  char scratch[4096];
  size_t drained = 0;
  while (drained < kDrainLimitBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (!SocketSys::SetTimeouts(handle_, static_cast<int>(std::min<long long>(left, kDrainSliceMs)), 1)) break;
    const SocketSys::IoResult result = SocketSys::Receive(handle_, scratch, sizeof scratch);
    if (result.TimedOut) continue;
    if (result.Bytes <= 0) break;  // the client closed its side (or the connection failed): nothing more to drop
    drained += static_cast<size_t>(result.Bytes);
  }
  Close();
}

void TcpConnection::Close() {
  if (IsOpen()) SocketSys::Close(std::exchange(handle_, SocketSys::kInvalidSocket));
}

TcpListener::~TcpListener() { Close(); }

TcpListener::TcpListener(TcpListener&& other) noexcept
    : handle_(std::exchange(other.handle_, SocketSys::kInvalidSocket)), port_(other.port_) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, SocketSys::kInvalidSocket);
    port_ = other.port_;
  }
  return *this;
}

TcpListener TcpListener::Listen(uint32_t address, uint16_t port, int backlog) {
  TcpListener listener;
  listener.handle_ = SocketSys::OpenStream();
  if (listener.handle_ == SocketSys::kInvalidSocket) Fail("socket", SocketSys::LastError());
  SocketSys::SetReuseAddress(listener.handle_);
  const std::string where = PeerAddress{address, port}.ToString();
  if (!SocketSys::Bind(listener.handle_, address, port)) Fail("bind to " + where, SocketSys::LastError());
  if (!SocketSys::Listen(listener.handle_, backlog)) Fail("listen on " + where, SocketSys::LastError());
  if (!SocketSys::LocalPort(listener.handle_, listener.port_)) Fail("getsockname", SocketSys::LastError());
  return listener;
}

TcpConnection TcpListener::Accept() {
  if (handle_ == SocketSys::kInvalidSocket) throw SocketError("accept on a closed listener");
  PeerAddress peer;
  const intptr_t handle = SocketSys::Accept(handle_, peer);
  if (handle == SocketSys::kInvalidSocket) Fail("accept", SocketSys::LastError());
  return TcpConnection(handle, peer);
}

void TcpListener::Close() {
  if (handle_ != SocketSys::kInvalidSocket) SocketSys::Close(std::exchange(handle_, SocketSys::kInvalidSocket));
}
