#include "imaging/utf16_text.h"

#include <cstdint>

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    // Continuation bytes expected, payload bits of the lead byte, and the smallest code point of that length.
    int extra = 0;
    uint32_t code = lead;
    uint32_t smallest = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
      smallest = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
      smallest = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
      smallest = 0x80;
    } else if (lead >= 0x80) {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    size_t used = 1;
    for (; used <= static_cast<size_t>(extra) && i + used < text.size(); ++used) {
      const uint8_t next = static_cast<uint8_t>(text[i + used]);
      if ((next & 0xC0) != 0x80) break;
      code = code << 6 | (next & 0x3F);
    }
    if (used != static_cast<size_t>(extra) + 1 || code < smallest || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      // A broken sequence costs one replacement character; decoding resumes at the byte that broke it.
      out.push_back(u'\uFFFD');
      i += used;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += used;
  }
  return out;
}
