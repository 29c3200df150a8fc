// One turn of a listening server's loop, shared by the scan server and the colour service.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/tcp_socket.h"

// Both servers answer one client at a time, so each client's whole exchange is bounded, not only each read and
// write: a client that trickles its request or stops taking its reply is dropped, and the next one waits at most
// about these bounds. The request (head and any body) must arrive within 5 s plus one second per 256 KiB. While the
// reply goes out, only the time spent waiting on the client counts, and the client may fall at most 30 s behind
// 16 KiB a second: a slow link (40 KiB a second and up) takes a reply of any size, the server's own work between
// writes never counts, and a client that takes nothing is dropped 30 s after its socket buffers are full.
inline constexpr ClientPace kClientPace{5000, 256 * 1024, 30000, 16 * 1024};

// Accepts one client, gives it the time-outs and kClientPace, lets handle answer it and closes the connection after
// reading what the client still sends for drainMs. Failures are logged through log, never thrown; a send buffer the
// system will not fix is logged too, and the client is answered all the same. A failed accept
// pauses briefly: answering the same failure (an accept refused by the system) in a tight loop would only flood the
// log.
void ServeOneClient(TcpListener& listener, int receiveTimeoutMs, int sendTimeoutMs, int drainMs,
                    const std::function<void(TcpConnection&, const PeerAddress&)>& handle,
                    const std::function<void(const std::string&)>& log);
