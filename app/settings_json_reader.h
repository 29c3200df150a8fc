// The tolerant reader of "settings.json": finds one member by its key in the text without parsing the document,
// so a hand-edited or truncated file still gives what it can.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SettingsJsonReader {

// The value of the first `"key":` in the text. A quoted value runs to the next unescaped quote (or the end of
// the text) with its escapes decoded; any other value runs to the next comma, closing brace or the end, trimmed.
// None when the key is missing or nothing follows it. Throws std::runtime_error when the text ends inside an escape.
std::optional<std::string> Find(std::string_view text, std::string_view key);

// A decimal 32-bit integer with optional surrounding white space and a leading sign; none otherwise.
std::optional<int32_t> ParseInt32(std::string_view text);

}  // namespace SettingsJsonReader
