// One turn of a listening server's loop, shared by the scan server and the colour service.
#pragma once

#include <functional>
#include <string>

#include "server/tcp_socket.h"

// Accepts one client, gives it the time-outs, lets handle answer it and closes the connection after reading what the
// client still sends for drainMs. Failures are logged through log, never thrown. A failed accept pauses briefly:
// answering the same failure (an accept refused by the system) in a tight loop would only flood the log.
void ServeOneClient(TcpListener& listener, int receiveTimeoutMs, int sendTimeoutMs, int drainMs,
                    const std::function<void(TcpConnection&, const PeerAddress&)>& handle,
                    const std::function<void(const std::string&)>& log);
