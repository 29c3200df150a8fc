// The driver-help QR code as a 1-bit picture: the address upper-cased and encoded at error-correction level L in
// the smallest version that holds it, each module scaled so the symbol is about 180 pixels, inside a light margin.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct QrImage {
  int side = 0;      // pixels; 0 when the text cannot be encoded
  int rowBytes = 0;  // rows padded to 16 bits
  int version = 0;
  std::vector<uint8_t> bits;  // rows top to bottom, most significant bit first; 0 = dark, 1 = light

  bool Dark(int x, int y) const { return (bits[y * rowBytes + x / 8] & (0x80 >> (x % 8))) == 0; }
};

QrImage MakeQrImage(std::string_view text);
