// Pieces of the colour service shared by its source files and its tests; nothing outside server/ includes this.
#pragma once

#include <cstdint>
#include <string>

#include "server/tcp_socket.h"

namespace ColorService {

// One "[COLOR] " line on standard output.
void Log(const std::string& text);
void SetPiReady(bool ready);

// The listener of Serve: 0.0.0.0 and the port (0: any free one). Throws std::runtime_error when the port lies
// outside 0 to 65535 or the system refuses the listener.
TcpListener OpenListener(int32_t port);
// Accepts one connection, sets its time-outs, answers it, logs a failure as "[COLOR] Error: " and closes the
// connection in order. Never throws.
void AcceptAndServe(TcpListener& listener);

}  // namespace ColorService
