/*
 * Implements the SocketSys calls with Winsock. Handles are SOCKET values widened to intptr_t and
 * narrowed back by Sock, and INVALID_SOCKET is returned as kInvalidSocket. OpenStream starts
 * Winsock before it makes a socket. Both new and accepted handles are made non-inheritable as soon
 * as they exist. Receive and Send cap each transfer with ChunkLength and report through Outcome,
 * which reads WSAGetLastError right after the call. Option values go to setsockopt as const char*
 * pointers, as Winsock declares them.
 */
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "server/tcp_socket_internal.h"

namespace SocketSys {
namespace {

SOCKET Sock(intptr_t socket) { return static_cast<SOCKET>(socket); }

// Winsock needs one WSAStartup per process before the first socket; it stays started until the process ends.
void StartWinsock() {
  // call_once makes concurrent first callers wait until the single WSAStartup has finished.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    // MAKEWORD(2, 2) asks for Winsock 2.2.
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(address);
  return in;
}

// recv and send return SOCKET_ERROR on failure. Bytes is set to -1 so the "below zero means
// failed" rule of IoResult holds. An expired SO_RCVTIMEO or SO_SNDTIMEO shows as WSAETIMEDOUT. A
// return of 0 means the peer closed its side.
IoResult Outcome(int n) {
  IoResult result;
  result.Bytes = n;
  if (n == SOCKET_ERROR) {
    result.Bytes = -1;
    result.Error = WSAGetLastError();
    result.TimedOut = result.Error == WSAETIMEDOUT;
  }
  return result;
}

// One call moves at most this much: Winsock takes an int length.
int ChunkLength(size_t size) { return size > 0x40000000u ? 0x40000000 : static_cast<int>(size); }

}  // namespace

std::string ErrorText(int code) {
  char text[512] = {};
  // FormatMessageA returns the number of characters written, or 0 on failure. An empty message
  // then gives the generic text below.
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // System messages end in a line break, sometimes after a space; trailing CR, LF and spaces are
  // stripped.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "Winsock error" : message;
}

int LastError() { return WSAGetLastError(); }

intptr_t OpenStream() {
  StartWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // Child processes must not inherit the listener or a client's connection.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<intptr_t>(s);
}

// Windows lets a new socket bind over a TIME_WAIT port by default; SO_REUSEADDR there would let another program
// take over a port in use, so nothing is set.
bool SetReuseAddress(intptr_t) { return true; }

bool Bind(intptr_t socket, uint32_t address, uint16_t port) {
  const sockaddr_in in = Address(address, port);
  return ::bind(Sock(socket), reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
}

bool Listen(intptr_t socket, int backlog) { return ::listen(Sock(socket), backlog) == 0; }

bool LocalPort(intptr_t socket, uint16_t& port) {
  sockaddr_in in{};
  int length = sizeof in;
  if (::getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&in), &length) != 0) return false;
  port = ntohs(in.sin_port);
  return true;
}

intptr_t Accept(intptr_t socket, PeerAddress& peer) {
  sockaddr_in in{};
  int length = sizeof in;
  const SOCKET s = ::accept(Sock(socket), reinterpret_cast<sockaddr*>(&in), &length);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // The accepted connection is kept from child processes, as in OpenStream.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  peer.Ipv4 = ntohl(in.sin_addr.s_addr);
  peer.Port = ntohs(in.sin_port);
  return static_cast<intptr_t>(s);
}

bool Connect(intptr_t socket, uint32_t address, uint16_t port) {
  const sockaddr_in in = Address(address, port);
  return ::connect(Sock(socket), reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
}

bool SetTimeouts(intptr_t socket, int receiveMs, int sendMs) {
  // Winsock takes these timeouts as DWORD milliseconds, not as a timeval: 1500 is passed as 1500.
  const DWORD receive = static_cast<DWORD>(receiveMs), send = static_cast<DWORD>(sendMs);
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive), sizeof receive) ==
             0 &&
         ::setsockopt(Sock(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send), sizeof send) == 0;
}

bool SetNoDelay(intptr_t socket) {
  // TCP_NODELAY takes a BOOL-sized value on Winsock.
  const BOOL on = TRUE;
  return ::setsockopt(Sock(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool SetSendBuffer(intptr_t socket, int bytes) {
  return ::setsockopt(Sock(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

IoResult Receive(intptr_t socket, void* buffer, size_t size) {
  return Outcome(::recv(Sock(socket), static_cast<char*>(buffer), ChunkLength(size), 0));
}

IoResult Send(intptr_t socket, const void* data, size_t size) {
  return Outcome(::send(Sock(socket), static_cast<const char*>(data), ChunkLength(size), 0));
}

// SD_SEND is Winsock's name for closing only the sending direction.
void ShutdownSend(intptr_t socket) { ::shutdown(Sock(socket), SD_SEND); }

// Winsock sockets are released with closesocket, not with CloseHandle.
void Close(intptr_t socket) { ::closesocket(Sock(socket)); }

}  // namespace SocketSys
