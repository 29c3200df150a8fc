/*
 * Prepares compressed TIFF strips. ApplyHorizontalPredictor16 rewrites each row's 16-bit samples
 * in place as differences, and DeflateZlib packs the result into one zlib stream. DeflateZlib
 * grows its output buffer as needed and gives zlib at most 1 GiB of input and of output room per
 * call, so sizes fit its 32-bit counters.
 */
#include "imaging/tiff_deflate.h"

#include <zlib.h>

#include <stdexcept>
#include <string>

#include "base/byte_order.h"

void ApplyHorizontalPredictor16(uint8_t* rows, size_t rowCount, size_t rowBytes, uint32_t width,
                                int samplesPerPixel) {
  const size_t samples = static_cast<size_t>(samplesPerPixel);
  const size_t pixelBytes = samples * 2;
  // Fewer than two pixels leave nothing to difference, and a rowBytes shorter than the pixels
  // leaves the rows untouched.
  if (width < 2 || rowBytes < width * pixelBytes) return;
  for (size_t r = 0; r < rowCount; ++r) {
    uint8_t* row = rows + r * rowBytes;
    for (size_t x = width - 1; x >= 1; --x) {
      uint8_t* pixel = row + x * pixelBytes;
      const uint8_t* left = pixel - pixelBytes;
      for (size_t s = 0; s < samples; ++s) {
        // Example: samples 100, 103, 101 become 100, 3, 65534, the last being 101 - 103 wrapped
        // modulo 65536.
        StoreU16LE(pixel + 2 * s, static_cast<uint16_t>(LoadU16LE(pixel + 2 * s) - LoadU16LE(left + 2 * s)));
      }
    }
  }
}

std::vector<uint8_t> DeflateZlib(const uint8_t* data, size_t size) {
  z_stream zs{};
  int status = deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) throw std::runtime_error("Deflate failed: init " + std::to_string(status));
  // zlib counts in 32-bit units (uLong is 32-bit on Windows): feed and drain in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  std::vector<uint8_t> out;
  // First guess is half the input plus 1 KiB; the loop doubles it each time it fills.
  out.resize(size / 2 + 1024);
  size_t produced = 0;
  size_t consumed = 0;
  do {
    if (zs.avail_in == 0 && consumed < size) {
      const size_t piece = size - consumed < kPiece ? size - consumed : kPiece;
      zs.next_in = const_cast<Bytef*>(data + consumed);
      zs.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    const size_t room = out.size() - produced < kPiece ? out.size() - produced : kPiece;
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    // Z_FINISH is passed only once the last piece has been handed over. Z_BUF_ERROR just means no
    // progress this round, so the loop keeps going until Z_STREAM_END.
    status = deflate(&zs, consumed == size ? Z_FINISH : Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      deflateEnd(&zs);
      throw std::runtime_error("Deflate failed: " + std::to_string(status));
    }
  } while (status != Z_STREAM_END);
  deflateEnd(&zs);
  out.resize(produced);
  return out;
}
