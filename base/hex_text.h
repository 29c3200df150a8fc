// The program's fixed forms of values in log lines and replies.
#pragma once

#include <cstdint>
#include <string>

// Result codes (HRESULT, vendor results, Win32 errors): "0x" and eight upper-case hex digits.
std::string HexCode(uint32_t code);
// Pointers and handles: "0x" and upper-case hex digits without leading zeros ("0x0" for zero).
std::string HexValue(uint64_t value);
// Booleans in log lines: "True" / "False".
const char* BoolText(bool value);
