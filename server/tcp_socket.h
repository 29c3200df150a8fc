// IPv4 TCP sockets for the two HTTP servers and their tests: one thin wrapper over BSD sockets and Winsock. Each
// object owns its socket and closes it when destroyed. Failures throw SocketError (a StreamError) with the
// operation and the system's reason.
#pragma once

#include <cstdint>
#include <string>

#include "server/byte_stream.h"
#include "server/peer_address.h"

class SocketError : public StreamError {
 public:
  using StreamError::StreamError;
};

// How fast a client must send its request and take the reply; a rate of 0 leaves that side bounded only by the
// time-out of each single read or write.
struct ClientPace {
  // Everything read must arrive within RequestGraceMs plus one second per MinRequestBytesPerSecond bytes.
  int RequestGraceMs = 0;
  uint32_t MinRequestBytesPerSecond = 0;
  // Only the time a write waits on the client counts: the client may fall at most ReplyGraceMs behind
  // MinReplyBytesPerSecond while taking the reply. Bytes taken earn one second per MinReplyBytesPerSecond, up to
  // ReplyGraceMs in reserve, so a client that takes nothing is dropped ReplyGraceMs after its buffers are full.
  int ReplyGraceMs = 0;
  uint32_t MinReplyBytesPerSecond = 0;
};

// One accepted or connected stream. Not shared between threads.
class TcpConnection final : public IByteStream {
 public:
  TcpConnection() = default;
  ~TcpConnection() override;
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to address:port (host byte order), waiting at most timeoutMs. Used by tests, tools and benchmarks.
  static TcpConnection Connect(uint32_t address, uint16_t port, int timeoutMs);

  size_t Read(void* buffer, size_t size) override;
  void Write(const void* data, size_t size) override;

  // Time-outs of each single read and write, in milliseconds (0: wait without end).
  void SetTimeouts(int receiveMs, int sendMs);
  // Bounds the whole exchange as well as each read and write, from now on (see ClientPace). A client that falls
  // behind meets a StreamError. A paced reply goes out through a fixed send buffer; when the system refuses to set
  // it, the pace holds all the same and the system's reason comes back (empty: set).
  [[nodiscard]] std::string SetPace(const ClientPace& pace);
  const PeerAddress& Peer() const { return peer_; }
  bool IsOpen() const;
  // From now on every connection's send buffer is refused with this system error code (0: the system decides).
  static void SetSendBufferFailureForTest(int errorCode);

  // Ends the sending side, so the client sees the end of the reply, then reads and drops what the client still
  // sends for at most drainMs (and at most a bounded number of bytes) before closing. Closing with unread bytes
  // would reset the connection, and a reset can destroy a reply the client has not read yet. Never throws.
  void ShutdownAndClose(int drainMs);
  // Ends our side of the stream without closing: the peer reads the end of the stream. Never throws.
  void ShutdownSend();
  // Closes at once; a failure while closing is ignored.
  void Close();

 private:
  friend class TcpListener;
  TcpConnection(intptr_t handle, PeerAddress peer) : handle_(handle), peer_(peer) {}

  // The per-call time-out, shortened to what is left of the exchange's budget; throws when nothing is left.
  int ReadTimeoutMs() const;
  int WriteTimeoutMs() const;
  // Whether the next write's time-out is the client's reserve rather than the time-out of a single write.
  bool ReserveBoundsWrite() const;
  // Books one send: waitedUs spent in it, sent bytes taken by the client.
  void CountWrite(int64_t waitedUs, uint64_t sent);
  [[noreturn]] void ReadTooSlow() const;
  [[noreturn]] void WriteTooSlow() const;

  intptr_t handle_ = -1;
  PeerAddress peer_;
  int receiveTimeoutMs_ = 0;
  int sendTimeoutMs_ = 0;
  // The bounds of SetPace and how far the client has come. Used only by the thread that owns the connection.
  ClientPace pace_;
  struct Progress {
    int64_t ReadStartMs = 0;  // steady-clock milliseconds
    uint64_t BytesRead = 0;
    int64_t WriteReserveUs = 0;  // how much more waiting the client may cost before it is dropped
    int64_t WriteWaitedUs = 0;
    uint64_t BytesWritten = 0;
  } progress_;
};

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  static constexpr uint32_t kAnyAddress = 0;  // 0.0.0.0, every IPv4 interface
  static constexpr uint32_t kLoopbackAddress = 0x7F000001u;

  // Binds address:port (port 0 lets the system choose) and starts listening. The backlog is passed as given;
  // 0x7FFFFFFF asks for the largest queue the system allows.
  static TcpListener Listen(uint32_t address, uint16_t port, int backlog);

  // The bound port (the chosen one after port 0).
  uint16_t Port() const { return port_; }
  // Waits for the next connection.
  TcpConnection Accept();
  void Close();

 private:
  intptr_t handle_ = -1;
  uint16_t port_ = 0;
};
