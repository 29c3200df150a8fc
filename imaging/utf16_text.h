// The program carries text as UTF-8; file formats that count UTF-16 code units (TIFF and EXIF texts) see it through
// this conversion.
#pragma once

#include <string>
#include <string_view>

// Code points above U+FFFF become surrogate pairs; a byte that does not start or continue a well-formed sequence
// (also an overlong form, an encoded surrogate or a value above U+10FFFF) becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
