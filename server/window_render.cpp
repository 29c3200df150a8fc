/*
 * Renders one strip window through the vendor's client-memory save, then vets the result before
 * any plane byte is read. RenderWindow holds the save-group lock across both the currency check
 * and the save, so the group cannot change between them. It turns an oversize block into
 * std::length_error. RenderWindowOrReply maps a stale group to a 503 reply and a refused vendor
 * step, named by RefusalText, to a 500 reply. CheckHeader bounds the vendor header against the
 * window, using PlanesOf for the plane count, and HostSamples reads little-endian samples only
 * after that check has passed.
 */
#include "server/window_render.h"

#include <mutex>
#include <stdexcept>

#include "base/hex_text.h"
#include "scanner/com_bridge.h"
#include "server/color_service.h"

namespace ScanServer {

std::optional<ClientMemoryWindow> RenderWindow(const SaveGroupView& view, int32_t left, int32_t width, int32_t control,
                                               int32_t format) {
  // The mutex is recursive, so a thread that already holds the save-group lock can call in again
  // without deadlocking.
  std::lock_guard<std::recursive_mutex> group(ComBridge::SaveGroupMutex());
  if (!StillCurrent(view)) return std::nullopt;
  ClientMemoryWindow window = SaveWindowToClientMemory(view.Context, left, width, view.StripHeight, control, format);
  // The Size step is thrown rather than answered, unlike the vendor refusals. RefusalText's
  // default branch returns empty text for it.
  if (window.Step == ClientMemoryStep::Size) {
    throw std::length_error("Client-memory block of " +
                            std::to_string(ClientMemoryBlockSize(width, view.StripHeight, format)) +
                            " bytes for a window of " + std::to_string(width) + "x" + std::to_string(view.StripHeight) +
                            " exceeds 2147483647 bytes");
  }
  return window;
}

std::optional<ClientMemoryWindow> RenderWindowOrReply(IByteStream& stream, const SaveGroupView& view, int32_t left,
                                                      int32_t width, int32_t control, int32_t format) {
  std::optional<ClientMemoryWindow> window = RenderWindow(view, left, width, control, format);
  if (!window) {
    ColorService::SendText(stream, 503, "No scan data ready");
    return std::nullopt;
  }
  // Empty text means the vendor refused no step that RefusalText names.
  if (const std::string refused = RefusalText(*window); !refused.empty()) {
    ColorService::SendText(stream, 500, refused);
    return std::nullopt;
  }
  return window;
}

int32_t PlanesOf(const ClientMemoryHeader& header, int32_t format) {
  // Integer division truncates: with the 16-bit format, 48 bits per pixel gives 3 planes and 24
  // gives 1.
  return header.BitsPerPixel / (format == kClientMemory8Bit ? 8 : 16);
}

std::string CheckHeader(const ClientMemoryWindow& window, int32_t format, int32_t windowWidth, int32_t stripHeight) {
  const ClientMemoryHeader& h = window.Header;
  const int32_t planes = PlanesOf(h, format);
  const int bytes = format == kClientMemory8Bit ? 1 : 2;
  // A negative BitsPerPixel gives a negative plane count and is rejected here. Holds is what keeps
  // HostSamples' later reads inside the block.
  if (planes >= 0 && h.Width <= windowWidth && h.Height <= stripHeight && window.Holds(planes, bytes)) return {};
  return "Bad vendor buffer header: hdr=" + std::to_string(h.HeaderSize) + " width=" + std::to_string(h.Width) +
         " height=" + std::to_string(h.Height) + " bpp=" + std::to_string(h.BitsPerPixel) + " for a window of " +
         std::to_string(windowWidth) + "x" + std::to_string(stripHeight) + " in a block of " +
         std::to_string(window.BlockSize()) + " bytes";
}

std::string RefusalText(const ClientMemoryWindow& window) {
  // The result is shown through its unsigned 32-bit pattern, so negative codes print as their full
  // hexadecimal form.
  const std::string code = HexCode(static_cast<uint32_t>(window.Result));
  switch (window.Step) {
    case ClientMemoryStep::Framing:
      return "PutPictureFramingUserInfo failed: " + code;
    case ClientMemoryStep::Lending:
      return "ClientMemoryBufferAdd failed: " + code;
    case ClientMemoryStep::Rendering:
      return "SaveToClientMemory failed: " + code;
    default:
      return {};
  }
}

std::vector<uint16_t> HostSamples(const ClientMemoryWindow& window, int64_t count) {
  std::vector<uint16_t> samples(static_cast<size_t>(count));
  // The samples start right after the vendor's header inside the block.
  const uint8_t* at = window.Block() + window.Header.HeaderSize;
  // Low byte first, whatever the host order: bytes 0x34 then 0x12 give 0x1234.
  for (int64_t i = 0; i < count; ++i) samples[i] = static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8));
  return samples;
}

}  // namespace ScanServer
