// Pieces of the scan server shared by its source files and its tests; nothing outside server/ includes this.
#pragma once

#include <cstdint>
#include <string>

#include "server/tcp_socket.h"

namespace ScanServer {

// One "[SERV] " line on standard output.
void Log(const std::string& text);

// The listener of ServerLoop on another port (0: any free one), for tests and test programs.
TcpListener OpenListener(uint16_t port);
// Accepts one connection, sets its time-outs, answers it, logs a failure as "[SERV] Error: " and closes the
// connection in order. Never throws.
void AcceptAndServe(TcpListener& listener);
// ServerLoop on another port: logs "[SERV] Listening on :" and serves forever, or logs "[SERV] Failed to start: "
// and returns.
void ServeForever(uint16_t port);

// The vendor server's buffer files, "PFS00.bin" to "PFS09.bin", for "/buffer"; tests point it elsewhere (a folder
// path ending with its separator; empty restores the vendor's).
inline constexpr const char* kBufferFolder = "C:\\buffers\\";
void SetBufferFolderForTest(const std::string& folder);

// Drain after each reply: how long the server keeps reading what a client still sends before it closes.
inline constexpr int kDrainMs = 500;

}  // namespace ScanServer
