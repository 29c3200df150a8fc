/*
 * Converts UTF-8 text into NUL-terminated 7-bit ASCII: ForEachUtf16Unit decodes the text into
 * UTF-16 code units and passes each to a callback, FoldToAscii maps every unit through Fold's
 * transliteration, and ReplaceNonAscii turns every non-ASCII unit into "?". Each unit's output
 * depends on that unit alone.
 */
#include "imaging/fold_to_ascii.h"

#include <cstdint>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Calls emit(unit) for each UTF-16 code unit of the UTF-8 text. A malformed sequence yields one U+FFFD per
// offending byte, so broken input can only ever turn into "?" and never swallow the bytes after it.
template <typename Emit>
void ForEachUtf16Unit(std::string_view text, Emit emit) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      emit(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF keep length 0 and are replaced.
    int length = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    }
    bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and encoded surrogates are rejected: "\xE0\x80\x80"
    // decodes to 0, below 0x800, so its lead becomes U+FFFD and each 0x80 byte, matching no lead
    // pattern, becomes another.
    if (valid && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (!valid) {
      emit(kReplacement);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      emit(static_cast<char16_t>(0xD800 + (code >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      emit(static_cast<char16_t>(code));
    }
    i += static_cast<size_t>(length);
  }
}

// Maps one non-ASCII code unit to its ASCII spelling; the explicit cases win over the letter
// ranges below, and a unit in neither gives "?".
const char* Fold(char16_t unit) {
  switch (unit) {
    case 0x00A9: return "(c)";
    case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: return "\"";
    case 0x00AE: return "(R)";
    case 0x00B0: return "deg";
    case 0x00C6: return "AE";
    case 0x00C7: case 0x0106: case 0x010C: return "C";
    case 0x00D0: case 0x0110: return "D";
    case 0x00D1: return "N";
    case 0x00D7: return "x";
    case 0x00D8: return "O";
    case 0x00DD: return "Y";
    case 0x00E6: return "ae";
    case 0x00E7: case 0x0107: case 0x010D: return "c";
    case 0x00F0: case 0x0111: return "d";
    case 0x00F1: return "n";
    case 0x00F8: return "o";
    case 0x00FD: case 0x00FF: return "y";
    case 0x00FE: return "th";
    case 0x0152: return "OE";
    case 0x0153: return "oe";
    case 0x0160: return "S";
    case 0x0161: return "s";
    case 0x017D: return "Z";
    case 0x017E: return "z";
    case 0x02BC: case 0x2018: case 0x2019: return "'";
    case 0x2013: case 0x2014: return "-";
    case 0x2026: return "...";
    default: break;
  }
  // The ranges follow Latin-1's runs of accented letters around the code points the switch
  // handles, e.g. 0x00C9 gives "E".
  if (unit >= 0x00C0 && unit <= 0x00C5) return "A";
  if (unit >= 0x00C8 && unit <= 0x00CB) return "E";
  if (unit >= 0x00CC && unit <= 0x00CF) return "I";
  if (unit >= 0x00D2 && unit <= 0x00D6) return "O";
  if (unit >= 0x00D9 && unit <= 0x00DC) return "U";
  if (unit >= 0x00E0 && unit <= 0x00E5) return "a";
  if (unit >= 0x00E8 && unit <= 0x00EB) return "e";
  if (unit >= 0x00EC && unit <= 0x00EF) return "i";
  if (unit >= 0x00F2 && unit <= 0x00F6) return "o";
  if (unit >= 0x00F9 && unit <= 0x00FC) return "u";
  return "?";
}

}  // namespace

std::string FoldToAscii(std::string_view text) {
  std::string out;
  // A starting capacity only: a spelled-out sign such as "(c)" from two input bytes can outgrow
  // it.
  out.reserve(text.size() + 1);
  ForEachUtf16Unit(text, [&out](char16_t unit) {
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      out += Fold(unit);
    }
  });
  // The NUL is stored inside the string, so size() counts it, as the byte count of a TIFF ASCII
  // value does.
  out += '\0';
  return out;
}

std::string ReplaceNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  ForEachUtf16Unit(text, [&out](char16_t unit) { out += unit < 0x80 ? static_cast<char>(unit) : '?'; });
  out += '\0';
  return out;
}
