// Texts for the single-byte ("A") window functions.
#pragma once

#include <string_view>
#include <vector>

namespace Win32 {

// The low byte of every UTF-16 code unit, then a terminating 0: characters from U+0100 up are not representable
// and come out as their low byte (U+2014 gives 0x14). The UTF-8 form converts to UTF-16 first.
std::vector<char> ToAnsi(std::u16string_view text);
std::vector<char> ToAnsi(std::string_view utf8);

}  // namespace Win32
