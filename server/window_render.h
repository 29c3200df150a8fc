// The vendor's rendering of one strip window into client memory, as the image routes use it: one save-group
// sequence under the save-group lock, refused when the group changed since the route looked at it, and the
// checks every vendor header passes before a byte of the planes is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scanner/client_memory_save.h"
#include "server/byte_stream.h"
#include "server/scan_server_internal.h"

namespace ScanServer {

// Frames, lends, renders and takes back (scanner/client_memory_save.h). None when the group of the view has been
// re-prepared, released or dropped meanwhile: nothing was sent to the vendor. Throws std::length_error when the
// window's block would pass 2,147,483,647 bytes, std::bad_alloc when it cannot be allocated.
std::optional<ClientMemoryWindow> RenderWindow(const SaveGroupView& view, int32_t left, int32_t width, int32_t control,
                                               int32_t format);

// RenderWindow for a route that stops at any refusal: answers 503 "No scan data ready" when the group changed
// meanwhile and 500 with RefusalText when the vendor refused a step, and gives none then.
std::optional<ClientMemoryWindow> RenderWindowOrReply(IByteStream& stream, const SaveGroupView& view, int32_t left,
                                                      int32_t width, int32_t control, int32_t format);

// Planes of a save: bits per pixel / 16 for the 16-bit format, / 8 for the 8-bit one, truncated.
int32_t PlanesOf(const ClientMemoryHeader& header, int32_t format);

// Empty when the header of a saved window is believable: header size at least 16, 0 <= width <= the window's
// width, 0 <= height <= the strip height, a plane count of 0 or more, and all planes inside the block (in 64
// bits). Otherwise the text of the 500 reply.
std::string CheckHeader(const ClientMemoryWindow& window, int32_t format, int32_t windowWidth, int32_t stripHeight);

// The 500 text of a save that the vendor refused ("PutPictureFramingUserInfo failed: 0x...", ...); empty for a
// window that was saved.
std::string RefusalText(const ClientMemoryWindow& window);

// The first `count` 16-bit samples of a saved window's planes, little-endian in the block, as host-order values;
// only after CheckHeader found the planes inside the block.
std::vector<uint16_t> HostSamples(const ClientMemoryWindow& window, int64_t count);

}  // namespace ScanServer
