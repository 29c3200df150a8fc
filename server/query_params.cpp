/*
 * Splits a query string into key and value pieces, looks a key up with its last occurrence
 * winning, and parses values as decimal integers, plain decimal doubles or, for control words,
 * 0x-prefixed hexadecimal. A typed getter returns its default only when the key is absent.
 */
#include "server/query_params.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "server/printable_text.h"

namespace {

// The white space that number parsing skips: tab, line feed, vertical tab, form feed, carriage return, blank.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Int>
std::optional<Int> ParseDecimal(std::string_view text) {
  // Trims blanks and takes one optional sign; anything else that is not a digit fails, so "1e3",
  // "0x10" and an empty text give none.
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
  }
  // Accumulate toward the negative side, which holds one value more than the positive one.
  Int value = 0;
  constexpr Int kMin = std::numeric_limits<Int>::min();
  for (char c : text) {
    const Int digit = c - '0';
    // Checks, before each step, that value*10-digit stays at or above the minimum: for int32 with
    // value -214748364 the bound for digit 9 is -214748363, so it fails, while digit 8 passes and
    // gives exactly the minimum.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // A positive text of the minimum's magnitude, such as 2147483648 for int32, has no positive
  // counterpart and fails.
  if (value == kMin) return std::nullopt;
  return static_cast<Int>(-value);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Keeps only pieces with exactly one '=', dropping bare keys and "a=b=c"; empty keys and values
// are kept, and nothing is percent-decoded here.
QueryParams::QueryParams(std::string_view query) {
  size_t start = 0;
  for (;;) {
    const size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t equals = piece.find('=');
    if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos) {
      pieces_.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

// Searches from the end, so for "a=1&a=2" the key a yields "2".
std::optional<std::string_view> QueryParams::Find(std::string_view key) const {
  for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

int32_t QueryParams::Int32(std::string_view key, int32_t defaultValue) const {
  const auto value = Find(key);
  // A value that is present but does not parse yields 0, not the default: "len=abc" gives 0, while
  // an absent len gives the default.
  return value ? ParseDecimalInt32(*value).value_or(0) : defaultValue;
}

int64_t QueryParams::Int64(std::string_view key, int64_t defaultValue) const {
  const auto value = Find(key);
  return value ? ParseDecimalInt64(*value).value_or(0) : defaultValue;
}

double QueryParams::Double(std::string_view key, double defaultValue) const {
  const auto value = Find(key);
  return value ? ParseInvariantDouble(*value).value_or(0.0) : defaultValue;
}

int32_t QueryParams::ControlWord(std::string_view key, int32_t defaultValue) const {
  const auto value = Find(key);
  // Unlike the other getters, a malformed hexadecimal value throws instead of yielding 0.
  return value ? ScanServer::ParseIntOrHex(*value) : defaultValue;
}

std::string QueryParams::Text(std::string_view key, std::string_view defaultValue) const {
  return std::string(Find(key).value_or(defaultValue));
}

std::optional<int32_t> ParseDecimalInt32(std::string_view text) { return ParseDecimal<int32_t>(text); }

std::optional<int64_t> ParseDecimalInt64(std::string_view text) { return ParseDecimal<int64_t>(text); }

std::optional<double> ParseInvariantDouble(std::string_view text) {
  text = Trim(text);
  // Check the shape first: from_chars alone would also take "inf", "nan" and hexadecimal forms.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t mantissa = i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  // from_chars takes a leading '-' but not a '+', so parsing starts after any sign and the sign is
  // applied here; "-0" therefore gives negative zero.
  const bool negative = text.front() == '-';
  double value = 0.0;
  const auto result = std::from_chars(text.data() + mantissa, text.data() + text.size(), value);
  // A value beyond the double range, such as 1e999, gives none.
  if (result.ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

namespace ScanServer {

// With 0x, up to eight significant hexadecimal digits form a 32-bit pattern, so 0xFFFFFFFF gives
// -1, and leading zeros do not count toward the eight. Without the prefix the text is decimal, and
// a bad decimal gives 0.
int32_t ParseIntOrHex(std::string_view value) {
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    // Blanks after the prefix or at the end are allowed, but " 0x1F" misses the prefix test on the
    // untrimmed value, fails as a decimal and gives 0.
    const std::string_view digits = Trim(value.substr(2));
    // The value comes from the client and the failure's text goes to the log.
    if (digits.empty()) throw std::invalid_argument("Bad hexadecimal value: " + PrintableText(value));
    uint32_t word = 0;
    int significant = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) throw std::invalid_argument("Bad hexadecimal value: " + PrintableText(value));
      if (significant > 0 || d != 0) ++significant;
      if (significant > 8) throw std::invalid_argument("Hexadecimal value too large: " + PrintableText(value));
      word = (word << 4) | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(word);
  }
  return ParseDecimalInt32(value).value_or(0);
}

}  // namespace ScanServer
