// Pieces of the scan server shared by its source files and its tests; nothing outside server/ includes this.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scanner/com_context.h"
#include "server/ir_channel_enabled.h"
#include "server/tcp_socket.h"

namespace ScanServer {

// The prepared save group. Written by the preparation (main window's thread), by "/release" and when the vendor
// connection closes; read by the routes. Every access holds ComBridge::SaveGroupMutex(), the lock that also
// serialises every vendor save-group call, so a route sees the state and the vendor group change together.
extern bool s_ready;
extern int32_t s_stripHeight;
extern int32_t s_stripLength;
extern int32_t s_pictureCount;
extern std::optional<ComContext> s_context;
// The registry guard; under its own lock (registry calls have nothing to do with the vendor).
extern std::unique_ptr<IrChannelEnabled> s_irChannel;

// A copy of the save-group state, taken under the lock.
struct SaveGroupView {
  bool Ready = false;
  int32_t StripHeight = 0;
  int32_t StripLength = 0;
  int32_t PictureCount = 0;
  std::optional<ComContext> Context;
  uint64_t Generation = 0;  // changes whenever the group is prepared, released or dropped

  bool Usable() const { return Ready && Context.has_value(); }
};
SaveGroupView CurrentSaveGroup();
// With the save-group lock held: the group is still the one of the view (not re-prepared, released or dropped
// since), so the view's context may be called.
bool StillCurrent(const SaveGroupView& view);
// The "pictures" array of "/info" and the strip manifest: the vendor's framing of each picture. Takes the lock.
std::string PicturesJson(const SaveGroupView& view);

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
