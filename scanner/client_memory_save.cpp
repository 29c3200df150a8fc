/*
 * Lends a zero-filled block to the vendor server through the COM bridge, has the server render a
 * framed strip window into it, then reads the header and planar samples back from that block.
 * SaveWindowToClientMemory runs framing, sizing, lending, rendering and taking back in that order
 * under the save-group mutex, recording in Step where it stopped. Holds checks the header against
 * the block size before Row and Sample16 compute addresses from it.
 */
#include "scanner/client_memory_save.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "scanner/com_bridge.h"

namespace {

constexpr int64_t kHeaderBytes = 16;
// Added to the pixel bytes; e.g. width 2000, height 1000, 16-bit: 1000 x 2000 x 8 + 65,552 =
// 16,065,552 bytes.
constexpr int64_t kBlockReserve = 65552;

// Assembles the value byte by byte, so neither host byte order nor alignment matters.
int32_t ReadLe32(const uint8_t* at) {
  return static_cast<int32_t>(uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 |
                              uint32_t{at[3]} << 24);
}

}  // namespace

int64_t ClientMemoryBlockSize(int32_t width, int32_t stripHeight, int32_t format) {
  // Any format code other than 8-bit is sized at 8 bytes per pixel.
  const int64_t perPixel = format == kClientMemory8Bit ? 4 : 8;
  return int64_t{stripHeight} * width * perPixel + kBlockReserve;
}

bool ClientMemoryWindow::Holds(int planes, int bytesPerSample) const {
  if (Step != ClientMemoryStep::Saved || !block_) return false;
  if (Header.HeaderSize < kHeaderBytes || Header.Width < 0 || Header.Height < 0) return false;
  const int64_t available = blockSize_ - Header.HeaderSize;
  if (available < 0) return false;
  // Width x height is below 2^62; once it is known to be below the block size, the rest cannot overflow.
  const int64_t samples = int64_t{Header.Width} * Header.Height;
  // Comparing the sample count first keeps the following product within 64 bits.
  if (samples > available) return false;
  return samples * bytesPerSample * planes <= available;
}

const uint8_t* ClientMemoryWindow::Row(int plane, int32_t y, int bytesPerSample) const {
  const int64_t planeSamples = int64_t{Header.Width} * Header.Height;
  // Plane p starts after p whole planes; e.g. width 4, height 3, 2 bytes: plane 1 row 1 begins at
  // HeaderSize + (12 + 4) x 2 = HeaderSize + 32.
  return block_.get() + Header.HeaderSize + (plane * planeSamples + int64_t{y} * Header.Width) * bytesPerSample;
}

uint16_t ClientMemoryWindow::Sample16(int plane, int32_t x, int32_t y) const {
  const uint8_t* at = Row(plane, y, 2) + int64_t{x} * 2;
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

ClientMemoryWindow SaveWindowToClientMemory(const std::optional<ComContext>& context, int32_t left, int32_t width,
                                           int32_t stripHeight, int32_t control, int32_t format) {
  std::lock_guard<std::recursive_mutex> group(ComBridge::SaveGroupMutex());
  ClientMemoryWindow window;

  window.Result = ComBridge::PutPictureFramingUserInfo(context, 0, left, 0, left + width - 1, stripHeight - 1);
  window.FramingResult = window.Result;
  if (window.Result < 0) {
    window.Step = ClientMemoryStep::Framing;
    return window;
  }

  const int64_t size = ClientMemoryBlockSize(width, stripHeight, format);
  // The block size is passed to the bridge as a 32-bit int, hence the limit.
  if (width < 0 || stripHeight < 0 || size > std::numeric_limits<int32_t>::max()) {
    window.Step = ClientMemoryStep::Size;
    window.Result = -1;
    return window;
  }
  window.block_ = std::make_unique<uint8_t[]>(static_cast<size_t>(size));  // value-initialised: zero bytes
  window.blockSize_ = size;

  // From here the block is the vendor's until it is taken back, whatever the vendor answers: a server that refused
  // the lending may still have kept the address.
  const int32_t lent = ComBridge::ClientMemoryBufferAdd(context, window.block_.get(), static_cast<int32_t>(size));
  // When lending is refused the render is skipped and rendered carries the refusal code.
  const int32_t rendered =
      lent < 0 ? lent : ComBridge::SaveToClientMemory(context, 0, control, width, stripHeight, 0, 2, format, 0);
  ComBridge::ClientMemoryBufferClear(context);

  if (lent < 0) {
    window.Step = ClientMemoryStep::Lending;
    window.Result = lent;
    // The block is freed only after ClientMemoryBufferClear has taken it back.
    window.block_.reset();
    return window;
  }
  window.Result = rendered;
  if (rendered < 0) {
    window.Step = ClientMemoryStep::Rendering;
    window.block_.reset();
    return window;
  }
  const uint8_t* block = window.block_.get();
  window.Header = {ReadLe32(block), ReadLe32(block + 4), ReadLe32(block + 8), ReadLe32(block + 12)};
  return window;
}
