/*
 * Maps each byte to the Unicode character of the same code, written as UTF-8, and writes control
 * bytes as escapes; 0xE9 becomes C3 A9 and 0x0A becomes \x0A.
 */
#include "server/printable_text.h"

std::string PrintableText(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 15];
    } else if (b < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}
