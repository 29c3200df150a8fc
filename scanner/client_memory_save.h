// One save of a strip window to client memory: the vendor server renders the framed window into a zero-filled block
// that the program lends it, and the program takes the block back before it reads or frees it. The whole exchange
// runs under the bridge's save-group mutex, so no other thread's framing or lending can land in between.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "scanner/com_context.h"

// Format codes of the save.
inline constexpr int32_t kClientMemory16Bit = 0;  // planar 16-bit little-endian samples holding 14-bit values
inline constexpr int32_t kClientMemory8Bit = 1;   // planar bytes

// The four little-endian 32-bit integers the vendor writes at the start of the block, as it wrote them.
struct ClientMemoryHeader {
  int32_t HeaderSize = 0;    // offset of the first pixel byte
  int32_t Width = 0;         // samples per row of each plane
  int32_t Height = 0;        // rows of each plane
  int32_t BitsPerPixel = 0;  // 24, 48, or 64 with an infrared plane
};

// Where the exchange stopped.
enum class ClientMemoryStep : int32_t {
  Saved = 0,  // the vendor rendered the window; Header and the block are valid
  Framing,    // PutPictureFramingUserInfo refused
  Size,       // the block would pass 2,147,483,647 bytes; nothing was lent
  Lending,    // ClientMemoryBufferAdd refused
  Rendering,  // SaveToClientMemory refused
};

class ClientMemoryWindow {
 public:
  ClientMemoryStep Step = ClientMemoryStep::Saved;
  // The vendor's result of the step that ended the exchange (of the render when Saved); -1 for Size.
  int32_t Result = 0;
  // What the framing returned (a server may answer a success code other than 0); -1 until it was called.
  int32_t FramingResult = -1;
  ClientMemoryHeader Header;

  // True when the header describes `planes` planes of `bytesPerSample` bytes that lie inside the block: header size
  // at least 16, width and height not negative, and header size + width x height x planes x bytesPerSample within
  // the block (computed in 64 bits). A header that fails this is the vendor's error; nothing may be read by it.
  bool Holds(int planes, int bytesPerSample) const;
  // Plane p's 16-bit sample at (x, y) of a 16-bit save; only after Holds(p + 1, 2).
  uint16_t Sample16(int plane, int32_t x, int32_t y) const;
  // Plane p's row y of a save, bytesPerSample bytes per sample; only after Holds(p + 1, bytesPerSample).
  const uint8_t* Row(int plane, int32_t y, int bytesPerSample) const;

  const uint8_t* Block() const { return block_.get(); }
  int64_t BlockSize() const { return blockSize_; }

 private:
  friend ClientMemoryWindow SaveWindowToClientMemory(const std::optional<ComContext>&, int32_t, int32_t, int32_t,
                                                     int32_t, int32_t);
  std::unique_ptr<uint8_t[]> block_;
  int64_t blockSize_ = 0;
};

// Bytes lent for a window: stripHeight x width x (8 for 16-bit, 4 for 8-bit) + 65,552.
int64_t ClientMemoryBlockSize(int32_t width, int32_t stripHeight, int32_t format);

// Frames picture 0 on columns [left, left + width) over the whole strip height, lends a zeroed block, has the vendor
// render it with the control word and format (SaveToClientMemory(0, control, width, stripHeight, 0, 2, format, 0))
// and takes the block back (ClientMemoryBufferClear after every lending attempt, refused or not), in that order.
// Thread: any; serialised with every other save-group call. A failed allocation throws std::bad_alloc after the
// framing, before anything is lent.
ClientMemoryWindow SaveWindowToClientMemory(const std::optional<ComContext>& context, int32_t left, int32_t width,
                                           int32_t stripHeight, int32_t control, int32_t format);
