// The vendor save group behind the image routes: its preparation after a scan through the vendor's COM server,
// "/info", "/release", and the IR-channel guard that the Scan command switches on.
#include <array>
#include <mutex>

#include "base/hex_text.h"
#include "scanner/com_bridge.h"
#include "server/color_service.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"

namespace ScanServer {

bool s_ready = false;
int32_t s_stripHeight = 0;
int32_t s_stripLength = 0;
int32_t s_pictureCount = 0;
std::optional<ComContext> s_context;
std::unique_ptr<IrChannelEnabled> s_irChannel;

namespace {

uint64_t s_generation = 0;  // under the save-group lock, with the state it counts
std::mutex s_irLock;

using GroupLock = std::lock_guard<std::recursive_mutex>;

// The vendor connection's owner closes it when the driver closes; a group prepared on it is gone with it, and its
// interfaces must never be called again.
void DropClosedConnection(const ComContext& closing) {
  GroupLock group(ComBridge::SaveGroupMutex());
  if (s_context && *s_context == closing) {
    s_context.reset();
    s_ready = false;
    ++s_generation;
    Log("Vendor connection closed: save group dropped");
  }
}

void ListenForClosedConnections() {
  static std::once_flag once;
  std::call_once(once, [] { ComBridge::AddShutdownListener(DropClosedConnection); });
}

std::string Hex(int32_t result) { return HexCode(static_cast<uint32_t>(result)); }

}  // namespace

SaveGroupView CurrentSaveGroup() {
  GroupLock group(ComBridge::SaveGroupMutex());
  return SaveGroupView{s_ready, s_stripHeight, s_stripLength, s_pictureCount, s_context, s_generation};
}

std::optional<StripSize> PreparedStripSize() {
  GroupLock group(ComBridge::SaveGroupMutex());
  // The numbers stay from the last preparation that got them: after a failed one they belong to another roll.
  if (!s_ready || !s_context) return std::nullopt;
  return StripSize{s_stripHeight, s_stripLength};
}

bool StillCurrent(const SaveGroupView& view) { return s_generation == view.Generation && s_ready && s_context; }

std::string PicturesJson(const SaveGroupView& view) {
  GroupLock group(ComBridge::SaveGroupMutex());
  const bool current = StillCurrent(view);
  std::string json = "[";
  for (int32_t i = 0; i < view.PictureCount; ++i) {
    int32_t risk = 0, left = 0, top = 0, right = 0, bottom = 0;
    // Unchecked: a refused query lists the values the vendor wrote, 0 where it wrote none.
    if (current) ComBridge::GetPictureFraming(view.Context, i, risk, left, top, right, bottom);
    if (i > 0) json += ",";
    json += "{\"index\":" + std::to_string(i) + ",\"risk\":" + std::to_string(risk) +
            ",\"left\":" + std::to_string(left) + ",\"top\":" + std::to_string(top) +
            ",\"right\":" + std::to_string(right) + ",\"bottom\":" + std::to_string(bottom) + "}";
  }
  return json + "]";
}

std::string PrepareSaveGroup(const std::optional<ComContext>& context) {
  ListenForClosedConnections();
  // The whole preparation is one vendor sequence: no route and no full-roll download runs in between.
  GroupLock group(ComBridge::SaveGroupMutex());
  s_context = context;
  s_ready = false;
  ++s_generation;

  int32_t strips = 0, pictures = 0, third = 0;
  int32_t hr = ComBridge::GetPictureCountScanGroup(context, 0, strips, pictures, third);
  Log("GetPictureCountScanGroup -> hr=" + Hex(hr) + " strips=" + std::to_string(strips) +
      " pics=" + std::to_string(pictures));
  if (hr < 0) return "GetPictureCountScanGroup failed: " + Hex(hr);

  hr = ComBridge::MoveOldestRollToSaveGroup(context);
  Log("MoveOldestRollToSaveGroup -> hr=" + Hex(hr));
  if (hr < 0) return "MoveOldestRollToSaveGroup failed: " + Hex(hr);

  int32_t a = 0, b = 0, count = 0, d = 0, e = 0;
  hr = ComBridge::GetPictureCountSaveGroup(context, a, b, count, d, e);
  Log("GetPictureCountSaveGroup -> hr=" + Hex(hr) + " pics=" + std::to_string(count));
  if (hr < 0) return "GetPictureCountSaveGroup failed: " + Hex(hr);

  std::array<int32_t, 8> info{};
  hr = ComBridge::GetStripInfo(context, 0, info);
  const int32_t height = info[ComBridge::kStripHeightIndex], length = info[ComBridge::kStripLengthIndex];
  Log("GetStripInfo -> hr=" + Hex(hr) + " height=" + std::to_string(height) + " length=" + std::to_string(length));
  if (hr < 0) return "GetStripInfo failed: " + Hex(hr);

  s_stripHeight = height;
  s_stripLength = length;
  s_pictureCount = count;
  for (int32_t i = 0; i < count; ++i) {
    int32_t risk = 0, left = 0, top = 0, right = 0, bottom = 0;
    ComBridge::GetPictureFraming(context, i, risk, left, top, right, bottom);
    Log("  pic[" + std::to_string(i) + "] risk=" + std::to_string(risk) + " L=" + std::to_string(left) +
        " T=" + std::to_string(top) + " R=" + std::to_string(right) + " B=" + std::to_string(bottom));
  }
  ComBridge::SetSaveGroupOption(context, -3, 0, 1);
  ComBridge::SetSaveGroupOption(context, 0, 1, 1);
  s_ready = true;
  Log("Save group ready: " + std::to_string(length) + "x" + std::to_string(height) + ", " + std::to_string(count) +
      " pics. HTTP on :" + std::to_string(kPort));
  return "Ready \xE2\x80\x94 " + std::to_string(length) + "x" + std::to_string(height) + ", " + std::to_string(count) +
         " pics";
}

void HandleInfo(IByteStream& stream) {
  const SaveGroupView view = CurrentSaveGroup();
  if (!view.Ready) {
    ColorService::SendJson(stream, 200,
                           "{\"ready\":false,\"message\":\"No scan data. Scan first, then fetch tiles.\"}");
    return;
  }
  ColorService::SendJson(stream, 200,
                         "{\"ready\":true,\"height\":" + std::to_string(view.StripHeight) + ",\"length\":" +
                             std::to_string(view.StripLength) + ",\"picCount\":" + std::to_string(view.PictureCount) +
                             ",\"pictures\":" + PicturesJson(view) + "}");
}

void HandleRelease(IByteStream& stream) {
  int32_t hr = 0;
  bool released = false;
  {
    GroupLock group(ComBridge::SaveGroupMutex());
    if (s_ready && s_context) {
      released = true;
      hr = ComBridge::ReleaseSaveGroup(s_context);
      Log("ReleaseSaveGroup -> " + Hex(hr));
      s_ready = false;
      s_context.reset();
      ++s_generation;
    }
  }
  // Replies are written outside the lock: a slow client must not hold up the save group.
  if (!released) {
    ColorService::SendJson(stream, 200, "{\"released\":false,\"message\":\"Nothing to release\"}");
    return;
  }
  DisableIrChannel();
  ColorService::SendJson(stream, 200, "{\"released\":true,\"hr\":\"" + Hex(hr) + "\"}");
}

void EnableIrChannel() {
  std::lock_guard<std::mutex> hold(s_irLock);
  if (!s_irChannel) s_irChannel = std::make_unique<IrChannelEnabled>();
}

void DisableIrChannel() {
  std::lock_guard<std::mutex> hold(s_irLock);
  if (s_irChannel) s_irChannel->Dispose();
  s_irChannel.reset();
}

}  // namespace ScanServer
