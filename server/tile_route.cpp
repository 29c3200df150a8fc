// "/tile" and "/raw-tile": one window of the prepared save group, rendered by the vendor into client memory,
// optionally corrected, sent as a TIFF file or as the raw planes.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <sstream>

#include "base/hex_text.h"
#include "imaging/tiff_file_writer.h"
#include "output/save_host.h"
#include "scanner/com_bridge.h"
#include "server/color_service.h"
#include "server/query_params.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "server/tile_correction.h"
#include "server/window_render.h"

namespace ScanServer {
namespace {

// Width used when the client gives none or a non-positive one.
constexpr int32_t kDefaultWidth = 3000;
constexpr int32_t kDefaultControl = 0xC80;
constexpr int32_t kReferenceControl = 0xCB0;
// Size of each write to the stream, 64 KiB.
constexpr size_t kChunk = 65536;

std::string Hex(int32_t result) { return HexCode(static_cast<uint32_t>(result)); }

// A block lent to the vendor for the reference rendering, taken back before it is freed on every path.
class LentReference {
 public:
  // The block is allocated zeroed at its final size and never resized, so the address given to the
  // vendor stays valid until TakeBack.
  LentReference(const SaveGroupView& view, int64_t size) : view_(view), block_(static_cast<size_t>(size)) {}
  ~LentReference() { TakeBack(); }
  LentReference(const LentReference&) = delete;
  LentReference& operator=(const LentReference&) = delete;

  // Returns the vendor's result code unchanged; a negative value is a refusal.
  int32_t Lend() {
    lent_ = true;  // a refusing vendor may still have kept the address: take it back in any case
    return ComBridge::ClientMemoryBufferAdd(view_.Context, block_.data(), static_cast<int32_t>(block_.size()));
  }
  // Safe to call more than once: after the first call lent_ is false. The recursive mutex lets
  // callers that already hold the group lock, as RenderReference does, call it too.
  void TakeBack() {
    if (!lent_) return;
    std::lock_guard<std::recursive_mutex> group(ComBridge::SaveGroupMutex());
    ComBridge::ClientMemoryBufferClear(view_.Context);
    lent_ = false;
  }
  const std::vector<uint8_t>& Block() const { return block_; }

 private:
  // Held by reference: the view must outlive this object.
  const SaveGroupView& view_;
  std::vector<uint8_t> block_;
  bool lent_ = false;
};

// Reads a little-endian 32-bit value: bytes 10 00 00 00 give 16.
int32_t Le32(const uint8_t* at) {
  return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24);
}

// The vendor's own 8-bit rendering of the window (control word 0xCB0, format 1), as the guided curves' model.
std::optional<std::vector<uint8_t>> RenderReference(const SaveGroupView& view, int32_t left, int32_t width,
                                                    int32_t imageWidth, int32_t imageHeight) {
  // Created inside the locked scope but used after it, so the block outlives the lock; the
  // destructor still takes the block back on an exception.
  std::unique_ptr<LentReference> reference;
  {
    std::lock_guard<std::recursive_mutex> group(ComBridge::SaveGroupMutex());
    // Refuses to render if the save group was replaced after `view` was taken.
    if (!StillCurrent(view)) {
      Log("kodak8: save group changed meanwhile");
      return std::nullopt;
    }
    // Inclusive framing: left 100 with width 50 covers columns 100 to 149, over the whole strip
    // height.
    ComBridge::PutPictureFramingUserInfo(view.Context, 0, left, 0, left + width - 1, view.StripHeight - 1);
    reference =
        std::make_unique<LentReference>(view, ClientMemoryBlockSize(width, view.StripHeight, kClientMemory8Bit));
    const int32_t lent = reference->Lend();
    Log("kodak8: ClientMemoryBufferAdd -> " + Hex(lent));
    // Starts as the lend result, so a refused lend goes straight into the failure branch below.
    int32_t rendered = lent;
    if (lent >= 0) {
      rendered = ComBridge::SaveToClientMemory(view.Context, 0, kReferenceControl, width, view.StripHeight, 0, 2,
                                               kClientMemory8Bit, 0);
      Log("kodak8: SaveToClientMemory(fmt=1, ctrl=0xCB0) -> " + Hex(rendered));
    }
    if (rendered < 0) {
      Log("kodak8: SaveToClientMemory failed, lastError=" + Hex(ComBridge::GetAndClearLastError(view.Context)));
      reference->TakeBack();  // before the group lock goes: the block must not stay lent to a group others may change
      return std::nullopt;
    }
    // Taken back before the lock is released on success as well; the block is read only
    // afterwards, with no lock held.
    reference->TakeBack();
  }
  const std::vector<uint8_t>& block = reference->Block();
  // The header holds four little-endian 32-bit fields in this order: header size, width, height,
  // bits per pixel.
  const ClientMemoryHeader h{Le32(block.data()), Le32(block.data() + 4), Le32(block.data() + 8),
                             Le32(block.data() + 12)};
  Log("kodak8 ref: hdr=" + std::to_string(h.HeaderSize) + " h=" + std::to_string(h.Width) +
      " w=" + std::to_string(h.Height) + " bpp=" + std::to_string(h.BitsPerPixel));
  if (h.BitsPerPixel == 48) {
    Log("kodak8: Got 16-bit data (bpp=48) \xE2\x80\x94 color correction NOT applied to PLANAR_8");
    return std::nullopt;
  }
  // Three 8-bit planes: 3000 × 500 gives 4,500,000 bytes.
  const int64_t bytes = 3 * int64_t{imageWidth} * imageHeight;
  // The header-size test is written as a subtraction in 64 bits, so HeaderSize + bytes is never
  // formed and cannot overflow. Together with the lower bound, it keeps the copy below inside the
  // block.
  if (h.BitsPerPixel != 24 || h.Width != imageWidth || h.Height != imageHeight || h.HeaderSize < 16 ||
      h.HeaderSize > static_cast<int64_t>(block.size()) - bytes) {
    Log("kodak8: Unexpected format bpp=" + std::to_string(h.BitsPerPixel) + " dims=" + std::to_string(h.Width) + "x" +
        std::to_string(h.Height));
    return std::nullopt;
  }
  return std::vector<uint8_t>(block.begin() + h.HeaderSize, block.begin() + h.HeaderSize + bytes);
}

// Reads the vendor's little-endian samples into host-order values. For example, bytes 34 12 give
// 0x1234. Count is Width × Height × planes, read from just after the header.
TileImage ImageOf(const ClientMemoryWindow& window, int32_t planes) {
  TileImage image;
  image.Width = window.Header.Width;
  image.Height = window.Header.Height;
  image.Planes = planes;
  const int64_t count = int64_t{image.Width} * image.Height * planes;
  image.Samples.resize(static_cast<size_t>(count));
  const uint8_t* at = window.Block() + window.Header.HeaderSize;
  for (int64_t i = 0; i < count; ++i) image.Samples[i] = static_cast<uint16_t>(at[2 * i] | (at[2 * i + 1] << 8));
  return image;
}

// Content-Length is planes × 2 × Width × Height: 3 planes of 3000 × 500 give 9,000,000. A
// corrected image holds the same number of samples, so both paths send exactly that many bytes.
void SendRaw(IByteStream& stream, const ClientMemoryWindow& window, const TileImage* corrected, int32_t planes) {
  const ClientMemoryHeader& h = window.Header;
  const int64_t n = int64_t{planes} * 2 * h.Width * h.Height;
  WriteText(stream, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(n) + "\r\nX-Width: " + std::to_string(h.Width) +
                        "\r\nX-Height: " + std::to_string(h.Height) + "\r\nX-Bpp: " + std::to_string(h.BitsPerPixel) +
                        "\r\nX-Channels: " + std::to_string(planes) + "\r\nConnection: close\r\n\r\n");
  if (!corrected) {
    // Without correction the vendor's bytes go out unchanged, in 64 KiB pieces.
    const uint8_t* at = window.Block() + h.HeaderSize;
    for (int64_t sent = 0; sent < n;) {
      const size_t piece = static_cast<size_t>(std::min<int64_t>(kChunk, n - sent));
      stream.Write(at + sent, piece);
      sent += piece;
    }
    return;
  }
  // The corrected samples go out little-endian, as the vendor delivered them.
  std::vector<uint8_t> chunk(kChunk);
  const std::vector<uint16_t>& samples = corrected->Samples;
  for (size_t i = 0; i < samples.size();) {
    // Half of kChunk samples fill one 64 KiB chunk; the last pass may be shorter.
    const size_t count = std::min(kChunk / 2, samples.size() - i);
    for (size_t k = 0; k < count; ++k) {
      chunk[2 * k] = static_cast<uint8_t>(samples[i + k]);
      chunk[2 * k + 1] = static_cast<uint8_t>(samples[i + k] >> 8);
    }
    stream.Write(chunk.data(), count * 2);
    i += count;
  }
}

}  // namespace

void HandleTile(IByteStream& stream, const std::string& query, bool asTiff) {
  // Takes one snapshot of the save group. RenderReference later checks it against the current
  // group.
  const SaveGroupView view = CurrentSaveGroup();
  if (!view.Usable()) {
    ColorService::SendText(stream, 503, "No scan data ready");
    return;
  }
  const QueryParams params(query);
  int32_t left = params.Int32("left", 0);
  int32_t width = params.Int32("width", kDefaultWidth);
  const int32_t control = params.ControlWord("ctrl", kDefaultControl);
  const std::string correct = params.Text("correct", "");
  int32_t shift = params.Int32("shift", 0);
  const int32_t flip = params.Int32("flip", 0);
  const double gamma = params.Double("gamma", 0.0);

  // A negative left becomes 0. A left at or past the strip end gets a 400.
  left = std::max(left, 0);
  if (left >= view.StripLength) {
    ColorService::SendText(stream, 400,
                           "left=" + std::to_string(left) + " >= strip length " + std::to_string(view.StripLength));
    return;
  }
  if (width <= 0) width = kDefaultWidth;
  // Clamped to what is left of the strip: with strip length 10000, left 9000 and width 3000, the
  // width becomes 1000.
  width = std::min(width, view.StripLength - left);
  Log("Fetching tile: left=" + std::to_string(left) + " width=" + std::to_string(width) + " ctrl=" +
      HexValue(static_cast<uint32_t>(control)) + " shift=" + std::to_string(shift) + " asTiff=" + BoolText(asTiff));

  const std::optional<ClientMemoryWindow> saved =
      RenderWindowOrReply(stream, view, left, width, control, kClientMemory16Bit);
  // On an empty result nothing more is sent from here.
  if (!saved) return;
  const ClientMemoryWindow& window = *saved;
  const ClientMemoryHeader& h = window.Header;
  const int32_t planes = PlanesOf(h, kClientMemory16Bit);
  Log("Buffer: hdr=" + std::to_string(h.HeaderSize) + " h=" + std::to_string(h.Width) + " w=" +
      std::to_string(h.Height) + " bpp=" + std::to_string(h.BitsPerPixel) + " channels=" + std::to_string(planes));
  if (const std::string problem = CheckHeader(window, kClientMemory16Bit, width, view.StripHeight); !problem.empty()) {
    Log(problem);
    ColorService::SendText(stream, 500, problem);
    return;
  }
  if (asTiff && (planes < 3 || planes > 4 || h.Width < 1 || h.Height < 1)) {
    const std::string problem = "Unexpected vendor format for a TIFF: bpp=" + std::to_string(h.BitsPerPixel) + " (" +
                                std::to_string(planes) + " planes) " + std::to_string(h.Width) + "x" +
                                std::to_string(h.Height);
    Log(problem);
    ColorService::SendText(stream, 500, problem);
    return;
  }

  // Only what changes the samples, and the TIFF writer, need them as host-order values.
  const bool changes = planes >= 3 && (IsCorrectionChain(correct) || (gamma > 0.01 && gamma < 10));
  std::optional<TileImage> image;
  if (changes || asTiff) image = ImageOf(window, planes);
  if (changes) {
    const FilmColor film = static_cast<FilmColor>(SavePipeline::Settings().CurrentFilmColor());
    shift = ApplyCorrection(*image, correct, shift, film,
                            [&](int32_t w, int32_t hgt) { return RenderReference(view, left, width, w, hgt); });
    // Gamma runs after the chain and receives the shift the chain returned.
    shift = ApplyGammaStep(*image, gamma, shift);
  }

  if (!asTiff) {
    SendRaw(stream, window, changes ? &*image : nullptr, planes);
    return;
  }
  std::ostringstream file;
  // A shift that is still nonzero goes to the writer as its flag, and flip as another.
  TiffFileWriter::Write(file, image->Samples.data(), image->Width, image->Height, shift != 0, planes, flip != 0, false,
                        0, std::nullopt, false);
  // The whole file is built in memory so that Content-Length is known before the body is sent.
  const std::string bytes = std::move(file).str();
  WriteText(stream, "HTTP/1.0 200 OK\r\nContent-Type: image/tiff\r\nContent-Length: " + std::to_string(bytes.size()) +
                        "\r\nConnection: close\r\n\r\n");
  stream.Write(bytes.data(), bytes.size());
}

}  // namespace ScanServer
