// "/kodak-ref": the vendor's own colour-corrected 8-bit rendering of one strip window, sent as its three planes.
#include <algorithm>
#include <vector>

#include "base/decimal_text.h"
#include "scanner/com_bridge.h"
#include "server/color_service.h"
#include "server/diagnostic_output.h"
#include "server/scan_server.h"
#include "server/window_render.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultControl = 0xCB0;

// The planes from the header size on, each cut into W runs of H bytes; with `flip` the runs of every plane are
// written in reverse order (not the rows: the runs).
std::vector<uint8_t> CopyPlanes(const ClientMemoryWindow& window, bool flip) {
  // Example: Width 3, Height 4 gives runs of 4 bytes and planes of 12 bytes. With flip, output run
  // 0 of each plane is source run 2. The block must hold HeaderSize + 3 x plane bytes; Serve calls
  // this only after CheckHeader finds no problem.
  const ClientMemoryHeader& h = window.Header;
  const int64_t run = h.Height;
  const int64_t plane = int64_t{h.Width} * h.Height;
  const uint8_t* from = window.Block() + h.HeaderSize;
  std::vector<uint8_t> out(static_cast<size_t>(3 * plane));
  if (!flip) {
    std::copy(from, from + 3 * plane, out.begin());
    return out;
  }
  for (int64_t p = 0; p < 3; ++p) {
    for (int64_t k = 0; k < h.Width; ++k) {
      const uint8_t* source = from + p * plane + (h.Width - 1 - k) * run;
      std::copy(source, source + run, out.begin() + p * plane + k * run);
    }
  }
  return out;
}

void Serve(IByteStream& stream, const WindowRequest& request, bool flip) {
  const std::optional<ClientMemoryWindow> saved =
      RenderWindow(request.View, request.Left, request.Width, request.Control, kClientMemory8Bit);
  if (!saved) {
    ColorService::SendText(stream, 503, "No scan data ready");
    return;
  }
  const ClientMemoryWindow& window = *saved;
  Log("/kodak-ref PutPictureFramingUserInfo(L=" + std::to_string(request.Left) +
      ", R=" + std::to_string(request.Left + request.Width - 1) + ") -> " + ResultText(window.FramingResult));
  // SaveToClientMemory's result is logged only once the window has reached that step.
  if (window.Step == ClientMemoryStep::Rendering || window.Step == ClientMemoryStep::Saved) {
    Log("/kodak-ref SaveToClientMemory(fmt=1, ctrl=0x" + ControlText(request.Control) + ") -> " +
        ResultText(window.Result));
  }
  // A non-empty refusal text means the vendor did not hand back usable data, and it becomes the
  // 500 body.
  if (std::string refused = RefusalText(window); !refused.empty()) {
    // The block is already taken back; only then is the vendor's last error asked.
    if (window.Step == ClientMemoryStep::Rendering) {
      refused += ", lastError: " + ResultText(ComBridge::GetAndClearLastError(request.View.Context));
    }
    ColorService::SendText(stream, 500, refused);
    return;
  }
  const ClientMemoryHeader& h = window.Header;
  Log("/kodak-ref header: hdr=" + std::to_string(h.HeaderSize) + " h=" + std::to_string(h.Width) +
      " w=" + std::to_string(h.Height) + " bpp=" + std::to_string(h.BitsPerPixel));
  // 24 bits per pixel means three 8-bit planes, which is the 3 x Width x Height that CopyPlanes
  // copies.
  if (h.BitsPerPixel != 24) {
    ColorService::SendText(stream, 500, "Expected 24bpp, got " + std::to_string(h.BitsPerPixel) + "bpp");
    return;
  }
  if (const std::string problem = CheckHeader(window, kClientMemory8Bit, request.Width, request.View.StripHeight);
      !problem.empty()) {
    Log(problem);
    ColorService::SendText(stream, 500, problem);
    return;
  }
  const std::vector<uint8_t> planes = CopyPlanes(window, flip);
  // Content-Length is the size of the copied planes. X-Width and X-Height let the client split
  // them back into three planes.
  WriteText(stream, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(planes.size()) + "\r\nX-Width: " + std::to_string(h.Width) +
                        "\r\nX-Height: " + std::to_string(h.Height) +
                        "\r\nX-Bpp: 24\r\nX-Format: planar8\r\nConnection: close\r\n\r\n");
  stream.Write(planes.data(), planes.size());
  Log("/kodak-ref served " + GroupedDecimal(planes.size()) + " bytes (" + std::to_string(h.Width) + "x" +
      std::to_string(h.Height) + " planar8)");
}

}  // namespace

void HandleKodakRef(IByteStream& stream, const std::string& query) {
  const QueryParams params(query);
  const std::optional<WindowRequest> request = OpenWindowRequest(stream, params, kDefaultControl);
  if (!request) return;
  // Only the exact value "1" flips; any other value, or none, keeps the vendor's order.
  const bool flip = params.Text("flip", "") == "1";
  try {
    Serve(stream, *request, flip);
  } catch (const std::exception& e) {
    Log(std::string("/kodak-ref error: ") + e.what());
    // Sending the error can itself throw once the client has gone, so that failure is swallowed
    // here.
    try {
      ColorService::SendText(stream, 500, std::string("Error: ") + e.what());
    } catch (...) {
      // The client is gone; the listener closes the connection.
    }
  }
}

}  // namespace ScanServer
