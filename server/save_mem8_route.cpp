// "/save-mem8": compares the vendor's two in-memory renderings of one strip window (16-bit with the fixed control
// word, 8-bit with the request's) and keeps the 8-bit planes in a file for inspection.
#include <string>

#include "base/json_text.h"
#include "scanner/com_bridge.h"
#include "server/color_service.h"
#include "server/diagnostic_output.h"
#include "server/scan_server.h"
#include "server/window_render.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultControl = 0xCB0;
constexpr int32_t kRawControl = 0xC80;

// The first four samples of `bytesPerSample` bytes at `offset` past the header, as a JSON array. Bytes beyond the
// block read as 0: the vendor's header is not trusted to point inside it.
std::string FirstFour(const ClientMemoryWindow& window, int64_t offset, int bytesPerSample) {
  std::string text = "[";
  for (int i = 0; i < 4; ++i) {
    int64_t value = 0;
    for (int b = 0; b < bytesPerSample; ++b) {
      const int64_t at = int64_t{window.Header.HeaderSize} + offset + int64_t{i} * bytesPerSample + b;
      if (window.Block() && at >= 0 && at < window.BlockSize()) value |= int64_t{window.Block()[at]} << (8 * b);
    }
    if (i > 0) text += ",";
    text += std::to_string(value);
  }
  return text + "]";
}

std::string Key(const char* name) { return std::string(",\"") + name + "\":"; }

std::string Report(const WindowRequest& request) {
  std::string json = "{\"test\":\"save-mem8\"" + Key("left") + std::to_string(request.Left) + Key("width") +
                     std::to_string(request.Width) + Key("ctrl") + "\"0x" + ControlText(request.Control) + "\"";

  // The 16-bit rendering is only compared: a refused step leaves the zeroed block's values in the report.
  const std::optional<ClientMemoryWindow> raw =
      RenderWindow(request.View, request.Left, request.Width, kRawControl, kClientMemory16Bit);
  const int32_t rawResult = raw ? raw->Result : -1;
  Log("SaveToClientMemory(fmt=0, ctrl=0xC80) -> " + ResultText(rawResult));
  const bool rawSaved = raw && raw->Step == ClientMemoryStep::Saved;
  json += Key("raw16_R_first4") + (rawSaved ? FirstFour(*raw, 0, 2) : "[0,0,0,0]");
  json += Key("raw16_bpp") + std::to_string(rawSaved ? raw->Header.BitsPerPixel : 0);

  const std::optional<ClientMemoryWindow> saved =
      RenderWindow(request.View, request.Left, request.Width, request.Control, kClientMemory8Bit);
  if (!saved) throw std::runtime_error("The save group changed during the request");
  const ClientMemoryWindow& window = *saved;
  const bool rendered = window.Step == ClientMemoryStep::Saved;
  if (window.Step == ClientMemoryStep::Rendering || rendered) {
    Log("SaveToClientMemory(fmt=1, ctrl=0x" + ControlText(request.Control) + ") -> " + ResultText(window.Result));
  }
  json += Key("mem8_hr") + "\"" + ResultText(window.Result) + "\"";
  if (!rendered) {
    json += Key("mem8_error") + "\"" + ResultText(ComBridge::GetAndClearLastError(request.View.Context)) + "\"";
    return json + Key("done") + "true}";
  }
  const ClientMemoryHeader& h = window.Header;
  json += Key("mem8_hdr") + std::to_string(h.HeaderSize) + Key("mem8_h") + std::to_string(h.Width) + Key("mem8_w") +
          std::to_string(h.Height) + Key("mem8_bpp") + std::to_string(h.BitsPerPixel);
  const int64_t plane = int64_t{h.Width} * h.Height;
  if (h.BitsPerPixel == 24) {
    if (const std::string problem = CheckHeader(window, kClientMemory8Bit, request.Width, request.View.StripHeight);
        !problem.empty()) {
      throw std::runtime_error(problem);
    }
    json += Key("mem8_R_first4") + FirstFour(window, 0, 1) + Key("mem8_G_first4") + FirstFour(window, plane, 1) +
            Key("mem8_B_first4") + FirstFour(window, 2 * plane, 1);
    CreateDiagnosticFolder();
    const std::string path =
        DiagnosticFolder() + "mem8_L" + std::to_string(request.Left) + "_ctrl" + ControlText(request.Control) + ".bin";
    WriteNativeToFile(path, window.Block() + h.HeaderSize, 3 * plane);
    json += Key("mem8_saved") + "\"" + EscapeJsonText(path) + "\"" + Key("mem8_dataSize") + std::to_string(3 * plane);
  } else if (h.BitsPerPixel == 48) {
    json += Key("mem8_R16_first4") + FirstFour(window, 0, 2) + Key("mem8_note") +
            "\"Got 16-bit data \xE2\x80\x94 color correction not applied to planar\"";
  }
  return json + Key("done") + "true}";
}

std::string Apostrophes(std::string text) {
  for (char& c : text) {
    if (c == '"') c = '\'';
  }
  return text;
}

}  // namespace

void HandleSaveMem8(IByteStream& stream, const std::string& query) {
  const QueryParams params(query);
  const std::optional<WindowRequest> request = OpenWindowRequest(stream, params, kDefaultControl);
  if (!request) return;
  try {
    ColorService::SendJson(stream, 200, Report(*request));
  } catch (const std::exception& e) {
    Log(std::string("save-mem8 error: ") + e.what());
    // C++ keeps no call stack with an exception: the stack text stays empty.
    ColorService::SendJson(stream, 500, "{\"error\":\"" + EscapeJsonText(Apostrophes(e.what())) + "\",\"stack\":\"\"}");
  }
}

}  // namespace ScanServer
