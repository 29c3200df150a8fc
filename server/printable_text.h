// Bytes from a client or a file, made fit for a log line: each byte stands for the character of the same code
// (so bytes 0x80-0xFF come out as UTF-8 two-byte forms), and control characters are written as \xNN so that a
// request or a damaged profile cannot break or forge log lines.
#pragma once

#include <string>
#include <string_view>

std::string PrintableText(std::string_view bytes);
