// The two ways metadata text becomes the 7-bit ASCII of a TIFF tag. Texts are UTF-8; both work on the text's
// UTF-16 code units, so a character outside the Basic Multilingual Plane (two code units) gives two output bytes.
#pragma once

#include <string>
#include <string_view>

// Transliteration for per-frame files: accented Latin letters lose their accents, a few signs are spelled out
// ("(c)", "deg", "..."), everything else outside ASCII becomes "?". The result ends with one NUL byte.
std::string FoldToAscii(std::string_view text);

// Plain replacement for full-roll files: ASCII stays, every other code unit becomes "?". Ends with one NUL byte.
std::string ReplaceNonAscii(std::string_view text);
