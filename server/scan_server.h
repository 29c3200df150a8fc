// The scanner program's HTTP/1.0 server on TCP port 8085: inspection of the roll that the vendor's COM scan server
// holds in its save group (geometry, windows as TIFF or raw planes, the whole strip as a tar archive, the vendor's
// buffer files). One background thread serves one connection at a time; each connection carries one request.
//
// Clients on this machine's loopback network may call every route. Other clients may only look: /info, /tile,
// /raw-tile, /strip and /buffer; every other route answers them 403 and does nothing. The vendor-output and
// diagnostic routes (/save-disk, /save-mem8, /kodak-ref, /dump) write files on this machine and are local-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scanner/com_context.h"
#include "server/byte_stream.h"
#include "server/peer_address.h"

namespace ScanServer {

inline constexpr uint16_t kPort = 8085;
// A silent client is cut off after the receive time-out; a client that stops reading after the send time-out.
inline constexpr int kReceiveTimeoutMs = 5000;
inline constexpr int kSendTimeoutMs = 30000;

// Starts the background thread "ScanServer" running ServerLoop. The main window calls it once while it is created;
// later calls do nothing. The thread never keeps the process alive.
void Start();
// Listens on 0.0.0.0:8085 and serves connections one after another; returns only when the listener cannot start.
void ServerLoop();
// Reads one request from the connection and answers it through its route. Failures of the route (a read or write
// error, a time-out, a parse error) are thrown to the caller, which logs them and closes the connection.
void HandleClient(IByteStream& connection, const PeerAddress& peer);

// The vendor save group. Called by the main window on its own thread after a clean end of a scan through the
// vendor's COM server; returns a one-line result for the status line.
std::string PrepareSaveGroup(const std::optional<ComContext>& context);
// The strip size of the prepared save group, both read under the save-group lock: what the main window hands to the
// COM save right after the preparation. None while no group is prepared (the last preparation failed, or the group
// was released or dropped since).
struct StripSize {
  int32_t Height = 0;
  int32_t Length = 0;
};
std::optional<StripSize> PreparedStripSize();
// Switches the vendor scan software's IR-channel setting on; called by the main window's Scan command at every scan
// start. The setting is restored by a /release that finds a prepared save group.
void EnableIrChannel();
void DisableIrChannel();

// Routes.
void HandleInfo(IByteStream& stream);
void HandleRelease(IByteStream& stream);
void HandleTile(IByteStream& stream, const std::string& query, bool asTiff);
void HandleStrip(IByteStream& stream, const std::string& query);
void HandleBuffer(IByteStream& stream, const std::string& query);
// The vendor's own output and the diagnostic dumps; their files go to C:\output.
void HandleKodakRef(IByteStream& stream, const std::string& query);
void HandleSaveDisk(IByteStream& stream, const std::string& query);
void HandleSaveMem8(IByteStream& stream, const std::string& query);
void HandleDump(IByteStream& stream, const std::string& query);

// The vendor imaging library's routes ("/pi/..."), answered only to clients on this machine.
void HandlePiStatus(IByteStream& stream);
void HandlePiResolve(IByteStream& stream);
void HandlePiBegin(IByteStream& stream, const std::string& query);
void HandlePiEnd(IByteStream& stream);
void HandlePiCall(IByteStream& stream, const std::string& query);
void HandlePiStartRoll(IByteStream& stream, const std::string& query);
void HandlePiColorCorrect(IByteStream& stream, const std::string& query);
void HandlePiMem(IByteStream& stream, const std::string& query);

}  // namespace ScanServer
