// The program carries text as UTF-8; file formats that count UTF-16 code units (TIFF and EXIF texts) see it through
// this conversion.
#pragma once

#include <string>
#include <string_view>

// Code points above U+FFFF become surrogate pairs. A malformed sequence (a stray or truncated byte, an overlong
// form, an encoded surrogate, a value above U+10FFFF) yields one U+FFFD per offending byte, so broken input never
// swallows the bytes after it.
std::u16string Utf16FromUtf8(std::string_view text);
