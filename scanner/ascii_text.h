// Case-blind matching of the ASCII texts that name USB devices (hardware ids, device paths, filters).
#pragma once

#include <algorithm>
#include <string_view>

inline bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part) {
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return upper(a) == upper(b); }) != text.end();
}
