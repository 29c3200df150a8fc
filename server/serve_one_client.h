// One turn of a listening server's loop, shared by the scan server and the colour service.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/tcp_socket.h"

// Both servers answer one client at a time, so each client's whole exchange is bounded, not only each read and
// write: a client that trickles its request or reads its reply slowly is dropped, and the next one waits at most
// about these bounds. The request (head and any body) must arrive within kRequestGraceMs plus one second per
// kMinClientBytesPerSecond bytes; the reply must be taken within kReplyGraceMs plus the same rate.
inline constexpr int kRequestGraceMs = 5000;
inline constexpr int kReplyGraceMs = 30000;
inline constexpr uint32_t kMinClientBytesPerSecond = 256 * 1024;

// Accepts one client, gives it the time-outs and the bounds above, lets handle answer it and closes the connection after reading what the
// client still sends for drainMs. Failures are logged through log, never thrown. A failed accept pauses briefly:
// answering the same failure (an accept refused by the system) in a tight loop would only flood the log.
void ServeOneClient(TcpListener& listener, int receiveTimeoutMs, int sendTimeoutMs, int drainMs,
                    const std::function<void(TcpConnection&, const PeerAddress&)>& handle,
                    const std::function<void(const std::string&)>& log);
