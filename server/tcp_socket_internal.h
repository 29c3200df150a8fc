// The few calls in which BSD sockets and Winsock differ, implemented once per platform
// (tcp_socket_posix.cpp, tcp_socket_win.cpp). Handles are the platform's socket values widened to intptr_t;
// kInvalidSocket is -1 on both (Winsock's INVALID_SOCKET is ~0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/peer_address.h"

namespace SocketSys {

inline constexpr intptr_t kInvalidSocket = -1;

// Result of one receive or send: bytes moved, or a failure with the system's error code.
struct IoResult {
  long long Bytes = 0;  // < 0: failed
  int Error = 0;
  bool TimedOut = false;
};

// The system's text for an error code, without a trailing line break.
std::string ErrorText(int code);
int LastError();

// Each returns kInvalidSocket / false on failure; LastError() then tells why.
intptr_t OpenStream();
bool SetReuseAddress(intptr_t socket);
bool Bind(intptr_t socket, uint32_t address, uint16_t port);
bool Listen(intptr_t socket, int backlog);
bool LocalPort(intptr_t socket, uint16_t& port);
intptr_t Accept(intptr_t socket, PeerAddress& peer);
bool Connect(intptr_t socket, uint32_t address, uint16_t port);
bool SetTimeouts(intptr_t socket, int receiveMs, int sendMs);
bool SetNoDelay(intptr_t socket);
bool SetSendBuffer(intptr_t socket, int bytes);

// A read or write of at most `size` bytes; EINTR is retried inside.
IoResult Receive(intptr_t socket, void* buffer, size_t size);
IoResult Send(intptr_t socket, const void* data, size_t size);

void ShutdownSend(intptr_t socket);
void Close(intptr_t socket);

}  // namespace SocketSys
