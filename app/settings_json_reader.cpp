/*
 * Pulls single members out of settings text by searching for the quoted key followed by a colon,
 * then reading the value after it without parsing the rest of the document. Quoted values are
 * unescaped through DecodeEscape, and ParseInt32 turns a found raw value into a number. Because
 * the match is plain text, a key with a space before its colon is missed. The same pattern inside
 * another string value is found.
 */
#include "app/settings_json_reader.h"

#include <charconv>
#include <stdexcept>

#include "base/utf8_text.h"

namespace SettingsJsonReader {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads exactly four hex digits starting at `at`. The result is none when fewer remain or when any
// of them is not a hex digit, since from_chars accepts no sign or 0x prefix here.
std::optional<uint32_t> Hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
  if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
  return value;
}

// Decodes the escape whose backslash is at `at`; returns the index after it. Escapes that JSON does not define
// are kept as they stand, so nothing the file holds is dropped.
size_t DecodeEscape(std::string_view text, size_t at, std::string& out) {
  if (at + 1 >= text.size()) throw std::runtime_error("settings.json: text ends inside an escape");
  const char c = text[at + 1];
  switch (c) {
    case '"': case '\\': case '/': out += c; return at + 2;
    case 'b': out += '\b'; return at + 2;
    case 'f': out += '\f'; return at + 2;
    case 'n': out += '\n'; return at + 2;
    case 'r': out += '\r'; return at + 2;
    case 't': out += '\t'; return at + 2;
    case 'u': {
      const std::optional<uint32_t> unit = Hex4(text, at + 2);
      if (!unit) break;
      if (*unit >= 0xD800 && *unit < 0xDC00 && at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
        const std::optional<uint32_t> low = Hex4(text, at + 8);
        if (low && *low >= 0xDC00 && *low < 0xE000) {
          AppendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
          return at + 12;
        }
      }
      // A lone or unpaired surrogate has no UTF-8 form, so it becomes U+FFFD.
      AppendUtf8(out, *unit >= 0xD800 && *unit < 0xE000 ? 0xFFFD : *unit);
      return at + 6;
    }
    default: break;
  }
  // An unknown escape such as \q keeps both its backslash and its letter.
  out.append(text.substr(at, 2));
  return at + 2;
}

}  // namespace

std::optional<std::string> Find(std::string_view text, std::string_view key) {
  std::string pattern;
  pattern.reserve(key.size() + 3);
  pattern += '"';
  pattern += key;
  pattern += "\":";
  const size_t found = text.find(pattern);
  if (found == std::string_view::npos) return std::nullopt;
  size_t i = found + pattern.size();
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size()) return std::nullopt;

  if (text[i] == '"') {
    std::string value;
    // A string without a closing quote runs to the end of the text and is returned as it is.
    for (++i; i < text.size() && text[i] != '"';) {
      if (text[i] == '\\') {
        i = DecodeEscape(text, i, value);
      } else {
        value += text[i++];
      }
    }
    return value;
  }
  // The value is cut at the first comma or brace, so an array value comes back truncated.
  const size_t end = text.find_first_of(",}", i);
  return std::string(Trim(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  text = Trim(text);
  // from_chars rejects a leading plus, so it is stripped here. "+-5" is refused so that the sign
  // is not doubled.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Empty or all-space text gives none, as does trailing text such as "12a".
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace SettingsJsonReader
