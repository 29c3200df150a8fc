// "/strip": the whole roll of the prepared save group as one ustar archive, streamed tile by tile: a JSON manifest,
// then each window of `step` columns as the vendor rendered it, planar 16-bit big-endian.
#include <algorithm>
#include <vector>

#include "base/hex_text.h"
#include "server/color_service.h"
#include "server/query_params.h"
#include "server/sample_order.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "server/tar_writer.h"
#include "server/window_render.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultStep = 3000;
constexpr int32_t kDefaultControl = 0xC80;
constexpr size_t kChunk = 65536;

std::string Hex(int32_t result) { return HexCode(static_cast<uint32_t>(result)); }

// The tile number is zero-padded to at least three digits and keeps every digit beyond that: tile
// 7 at left 21000, width 3000 gives "tile_007_L21000_W3000.raw".
std::string TileName(int64_t tile, int64_t left, int32_t width) {
  std::string number = std::to_string(tile);
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return "tile_" + number + "_L" + std::to_string(left) + "_W" + std::to_string(width) + ".raw";
}

// One tile into the archive; false (logged) when the vendor refused or the group went away, which ends the loop.
bool WriteTile(IByteStream& stream, const SaveGroupView& view, int64_t tile, int32_t left, int32_t width,
               int32_t control, std::vector<uint8_t>& chunk) {
  // No window at all means the view is no longer the current save group, so nothing of this strip
  // may be rendered any more.
  const std::optional<ClientMemoryWindow> saved = RenderWindow(view, left, width, control, kClientMemory16Bit);
  if (!saved) {
    Log("/strip: the save group was released or replaced; archive cut short");
    return false;
  }
  const ClientMemoryWindow& window = *saved;
  // Any step other than these three failure steps counts as a rendered window, which is then
  // checked against the requested width and the strip height.
  switch (window.Step) {
    case ClientMemoryStep::Framing:
      Log("PutPictureFramingUserInfo failed: " + Hex(window.Result));
      return false;
    case ClientMemoryStep::Lending:
      Log("BufferAdd failed: " + Hex(window.Result));
      return false;
    case ClientMemoryStep::Rendering:
      Log("SaveToClientMemory failed: " + Hex(window.Result));
      return false;
    default:
      break;
  }
  if (const std::string problem = CheckHeader(window, kClientMemory16Bit, width, view.StripHeight); !problem.empty()) {
    Log("/strip tile " + std::to_string(tile) + ": " + problem);
    return false;
  }
  const ClientMemoryHeader& h = window.Header;
  // Computed in 64 bits so large tiles cannot overflow: width 3000, height 2000 and 3 planes give
  // 36,000,000 bytes.
  const int64_t size = int64_t{h.Width} * h.Height * PlanesOf(h, kClientMemory16Bit) * 2;
  WriteTarHeader(stream, TileName(tile, left, width), size);
  const uint8_t* at = window.Block() + h.HeaderSize;
  // The tile is streamed through the one chunk buffer, so memory stays at 64 KiB however large the
  // tile is.
  for (int64_t done = 0; done < size;) {
    // size is even (two bytes a sample) and the chunk is even, so every piece holds whole samples
    // and piece / 2 counts them.
    const size_t piece = static_cast<size_t>(std::min<int64_t>(chunk.size(), size - done));
    CopyLe16ToBe16(chunk.data(), at + done, piece / 2);
    stream.Write(chunk.data(), piece);
    done += piece;
  }
  WriteTarPadding(stream, size);
  return true;
}

}  // namespace

void HandleStrip(IByteStream& stream, const std::string& query) {
  const SaveGroupView view = CurrentSaveGroup();
  // Answered before any byte of the archive, so this is the only case where the client gets a
  // status other than 200.
  if (!view.Usable()) {
    ColorService::SendText(stream, 503, "No scan data ready");
    return;
  }
  const QueryParams params(query);
  int32_t step = params.Int32("step", kDefaultStep);
  // A zero or negative step would divide by zero or loop without end, so it falls back to the
  // default.
  if (step <= 0) step = kDefaultStep;
  const int32_t control = params.ControlWord("ctrl", kDefaultControl);
  // A negative strip length is taken as 0, which gives no tiles and an archive of only the
  // manifest.
  const int64_t length = std::max<int32_t>(view.StripLength, 0);
  // Rounds up: length 10000 with step 3000 gives 4 tiles, the last one 1000 wide.
  const int64_t tiles = (length + step - 1) / step;
  const std::string controlText = HexValue(static_cast<uint32_t>(control));
  Log("/strip: length=" + std::to_string(view.StripLength) + " step=" + std::to_string(step) +
      " tiles=" + std::to_string(tiles) + " ctrl=" + controlText);

  // The status and headers go out before any tile is rendered, so a later failure cannot change
  // them; the client learns of it only by finding fewer tile entries than X-Tile-Count.
  WriteText(stream, "HTTP/1.0 200 OK\r\nContent-Type: application/x-tar\r\nX-Tile-Count: " + std::to_string(tiles) +
                        "\r\nX-Strip-Length: " + std::to_string(view.StripLength) +
                        "\r\nX-Strip-Height: " + std::to_string(view.StripHeight) +
                        "\r\nX-Step: " + std::to_string(step) + "\r\nConnection: close\r\n\r\n");
  const std::string manifest = "{\"height\":" + std::to_string(view.StripHeight) +
                               ",\"length\":" + std::to_string(view.StripLength) + ",\"step\":" + std::to_string(step) +
                               ",\"tileCount\":" + std::to_string(tiles) + ",\"ctrl\":\"" + controlText +
                               "\",\"format\":\"planar_16_be\",\"planes\":\"RGB\",\"depth\":16,\"picCount\":" +
                               std::to_string(view.PictureCount) + ",\"pictures\":" + PicturesJson(view) + "}";
  WriteTarEntry(stream, "manifest.json", reinterpret_cast<const uint8_t*>(manifest.data()),
                static_cast<int64_t>(manifest.size()));

  std::vector<uint8_t> chunk(kChunk);  // the one copy buffer of the request
  for (int64_t t = 0; t < tiles; ++t) {
    const int32_t left = static_cast<int32_t>(t * step);
    const int32_t width = static_cast<int32_t>(std::min<int64_t>(step, length - left));
    Log("/strip tile " + std::to_string(t) + "/" + std::to_string(tiles) + ": left=" + std::to_string(left) +
        " width=" + std::to_string(width));
    // A failed tile ends the loop but not the archive: the end blocks below are still written.
    if (!WriteTile(stream, view, t, left, width, control, chunk)) break;
  }
  // Two zero blocks mark the end of a tar archive.
  static const uint8_t kEnd[2 * kTarBlock] = {};
  stream.Write(kEnd, sizeof kEnd);
  Log("/strip complete: " + std::to_string(tiles) + " tiles");
}

}  // namespace ScanServer
