// The main window's QR code picture: a QR Code symbol (error-correction level L, smallest version, mode chosen
// from the text) drawn as a 1-bit bitmap with 2 x 2 pixels per module and an 8-pixel margin.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct QrPicture {
  int modules = 0;  // n: the symbol's modules across, the 4-module quiet zone on each side included
  int side = 0;     // s = 2n + 16 pixels
  int stride = 0;   // bytes per row, padded to 16-bit words
  std::vector<uint8_t> bits;  // rows top to bottom; bit 0x80 >> (x % 8) of byte x / 8; set = light

  bool IsLight(int x, int y) const { return (bits[y * stride + x / 8] & (0x80 >> (x % 8))) != 0; }
};

// Throws std::length_error when the text does not fit any QR Code version.
QrPicture MakeQrPicture(std::string_view text);
