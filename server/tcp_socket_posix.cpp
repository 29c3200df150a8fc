/*
 * Implements the SocketSys calls with BSD sockets. Each handle is a file descriptor widened to
 * intptr_t and narrowed back by Fd before each system call. Addresses and ports cross the
 * interface in host order and are converted only in Address, LocalPort and Accept. New descriptors
 * get close-on-exec. accept, connect, recv and send are repeated when a signal interrupts them.
 * Receive and Send report through Outcome, which reads errno right after the call, before a later
 * call can change it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/tcp_socket_internal.h"

namespace SocketSys {
namespace {

int Fd(intptr_t socket) { return static_cast<int>(socket); }

sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(address);
  return in;
}

// Splits milliseconds into the timeval that SO_RCVTIMEO and SO_SNDTIMEO take: 1500 gives 1 s and
// 500000 µs.
timeval Interval(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

// A return of 0 stays as Bytes 0 with no error; for recv that means the peer closed its side.
// After a failure, EAGAIN or EWOULDBLOCK is how an expired SO_RCVTIMEO or SO_SNDTIMEO shows, so
// TimedOut is set for them.
IoResult Outcome(ssize_t n) {
  IoResult result;
  result.Bytes = n;
  if (n < 0) {
    result.Error = errno;
    result.TimedOut = errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return result;
}

}  // namespace

std::string ErrorText(int code) {
  char text[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = strerror_r(code, text, sizeof text);
  return message ? message : text;
}

int LastError() { return errno; }

intptr_t OpenStream() {
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec, without a separate fcntl
  // call.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? kInvalidSocket : fd;
}

bool SetReuseAddress(intptr_t socket) {
  // Lets a restarted program bind while connections of the previous run linger in TIME_WAIT.
  const int on = 1;
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool Bind(intptr_t socket, uint32_t address, uint16_t port) {
  const sockaddr_in in = Address(address, port);
  return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
}

bool Listen(intptr_t socket, int backlog) { return ::listen(Fd(socket), backlog) == 0; }

bool LocalPort(intptr_t socket, uint16_t& port) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  if (::getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&in), &length) != 0) return false;
  port = ntohs(in.sin_port);
  return true;
}

intptr_t Accept(intptr_t socket, PeerAddress& peer) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  int fd;
  do {
    // accept4 sets close-on-exec on the new descriptor in the same call and fills `in` with the
    // peer's address in network order.
    fd = ::accept4(Fd(socket), reinterpret_cast<sockaddr*>(&in), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidSocket;
  peer.Ipv4 = ntohl(in.sin_addr.s_addr);
  peer.Port = ntohs(in.sin_port);
  return fd;
}

bool Connect(intptr_t socket, uint32_t address, uint16_t port) {
  const sockaddr_in in = Address(address, port);
  int rc;
  do {
    rc = ::connect(Fd(socket), reinterpret_cast<const sockaddr*>(&in), sizeof in);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool SetTimeouts(intptr_t socket, int receiveMs, int sendMs) {
  const timeval receive = Interval(receiveMs), send = Interval(sendMs);
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0 &&
         ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0;
}

bool SetNoDelay(intptr_t socket) {
  const int on = 1;
  return ::setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool SetSendBuffer(intptr_t socket, int bytes) {
  return ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

IoResult Receive(intptr_t socket, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::recv(Fd(socket), buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return Outcome(n);
}

IoResult Send(intptr_t socket, const void* data, size_t size) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a client that has gone is an error for this request, not a SIGPIPE for the process.
    n = ::send(Fd(socket), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return Outcome(n);
}

// Sends FIN while reads stay possible, so the peer sees end of stream after the last data already
// queued.
void ShutdownSend(intptr_t socket) { ::shutdown(Fd(socket), SHUT_WR); }

void Close(intptr_t socket) { ::close(Fd(socket)); }

}  // namespace SocketSys
