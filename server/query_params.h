// The query-parameter rules every route of the scan server shares: pieces split at "&", each piece split at "="
// into exactly a key and a value (other pieces are skipped), keys compared exactly, the last occurrence wins.
// Values are used as sent: nothing is percent-decoded and "+" stays "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QueryParams {
 public:
  explicit QueryParams(std::string_view query);

  // The value of the last piece with this key; none when no piece has it.
  std::optional<std::string_view> Find(std::string_view key) const;

  // The default when the key is absent; a present value that does not parse gives 0, not the default.
  int32_t Int32(std::string_view key, int32_t defaultValue) const;
  int64_t Int64(std::string_view key, int64_t defaultValue) const;
  double Double(std::string_view key, double defaultValue) const;
  // A control word (ScanServer::ParseIntOrHex); throws on a bad "0x" value.
  int32_t ControlWord(std::string_view key, int32_t defaultValue) const;
  std::string Text(std::string_view key, std::string_view defaultValue) const;

 private:
  std::vector<std::pair<std::string_view, std::string_view>> pieces_;
};

// Decimal whole numbers as the routes read them: optional white space around, an optional sign, digits. None for
// anything else and for values outside the type's range.
std::optional<int32_t> ParseDecimalInt32(std::string_view text);
std::optional<int64_t> ParseDecimalInt64(std::string_view text);
// Invariant-culture floating point: optional white space around, optional sign, digits with an optional decimal
// point, an optional exponent. None for anything else, and for values beyond the range of a double.
std::optional<double> ParseInvariantDouble(std::string_view text);

namespace ScanServer {

// Control words: "0x" or "0X" followed by one to eight significant hexadecimal digits (white space around them
// allowed; all 32 bits may be set, so 0xFFFFFFFF is -1); anything else reads as a decimal number, 0 when it does
// not parse. A "0x" value with no digits, another character or more than eight significant digits throws
// std::invalid_argument: the request ends without a reply.
int32_t ParseIntOrHex(std::string_view value);

}  // namespace ScanServer
