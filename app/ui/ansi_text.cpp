/*
 * Makes NUL-terminated single-byte text for the "A" window functions by keeping only the low byte
 * of each UTF-16 unit.
 */
#include "app/ui/ansi_text.h"

#include <string>

#include "imaging/utf16_text.h"

namespace Win32 {

std::vector<char> ToAnsi(std::u16string_view text) {
  std::vector<char> out;
  out.reserve(text.size() + 1);
  for (char16_t unit : text) out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back('\0');
  return out;
}

std::vector<char> ToAnsi(std::string_view utf8) { return ToAnsi(std::u16string_view(Utf16FromUtf8(utf8))); }

}  // namespace Win32
