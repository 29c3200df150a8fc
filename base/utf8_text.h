// Building UTF-8 text from code points: the JSON reader's escapes, the vendor server's UTF-16 texts, and single-byte
// texts read back from files all come through here.
#pragma once

#include <cstdint>
#include <string>

// Appends the UTF-8 form of a code point below U+110000 (1 to 4 bytes).
void AppendUtf8(std::string& out, uint32_t code);
