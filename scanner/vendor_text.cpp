#include "scanner/vendor_text.h"

#include <cstdint>

#include "base/utf8_text.h"
#include "scanner/vendor_text_internal.h"

std::string VendorTextToUtf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  // The length prefix, not a terminating zero, bounds the text: a BSTR may hold embedded zeros.
  const size_t units = VendorTextUnits(text);
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}
