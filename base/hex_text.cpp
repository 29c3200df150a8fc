/*
 * Formats codes, values and booleans into stack buffers large enough for each longest result.
 */
#include "base/hex_text.h"

#include <cstdio>

std::string HexCode(uint32_t code) {
  char text[16];
  // 255 gives "0x000000FF".
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string HexValue(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

const char* BoolText(bool value) { return value ? "True" : "False"; }
