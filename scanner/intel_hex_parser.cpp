#include "scanner/intel_hex_parser.h"

#include <cstdio>

namespace {

constexpr size_t kInitialRecords = 4096;
constexpr size_t kPieceBytes = 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The byte at characters `at` and `at` + 1 of the line; -1 when missing or not hexadecimal.
int HexByte(std::string_view line, size_t at) {
  if (at + 1 >= line.size()) return -1;
  const int high = HexDigit(line[at]);
  const int low = HexDigit(line[at + 1]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Reads one record line; appends its pieces and returns true at the end-of-file record.
bool ParseLine(std::string_view line, size_t lineNumber, std::vector<HexRecord>& records) {
  const int count = HexByte(line, 1);
  const int addressHigh = HexByte(line, 3);
  const int addressLow = HexByte(line, 5);
  const int type = HexByte(line, 7);
  if (count < 0 || addressHigh < 0 || addressLow < 0 || type < 0) throw HexFormatError("Invalid hex record");

  std::vector<uint8_t> data(static_cast<size_t>(count));
  unsigned sum = static_cast<unsigned>(count + addressHigh + addressLow + type);
  for (int i = 0; i < count; ++i) {
    const int value = HexByte(line, 9 + 2 * static_cast<size_t>(i));
    if (value < 0) throw HexFormatError("Invalid hex byte at offset " + std::to_string(i));
    data[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    sum += static_cast<unsigned>(value);
  }
  const int checksum = HexByte(line, 9 + 2 * static_cast<size_t>(count));
  if (checksum < 0 || ((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0) {
    throw HexFormatError("Invalid hex checksum at line " + std::to_string(lineNumber));
  }

  if (type == 1) {
    records.push_back(HexRecord{0, {}, 0, 1});
    return true;
  }
  if (type != 0) return false;  // segment and linear address records do not apply to a 64 KiB part
  const unsigned address = static_cast<unsigned>(addressHigh << 8 | addressLow);
  for (size_t offset = 0; offset < data.size(); offset += kPieceBytes) {
    const size_t length = std::min(kPieceBytes, data.size() - offset);
    HexRecord piece;
    piece.Address = static_cast<uint16_t>((address + offset) & 0xFFFF);
    piece.Data.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                      data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    piece.Length = static_cast<uint8_t>(length);
    piece.Type = 0;
    records.push_back(std::move(piece));
  }
  return false;
}

}  // namespace

std::string HexRecord::ToString() const {
  std::string data = "[";
  for (size_t i = 0; i < Data.size(); ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "%s0x%02X", i == 0 ? "" : ", ", Data[i]);
    data += text;
  }
  data += "]";
  return "HexRecord { Address = " + std::to_string(Address) + ", Data = " + data + ", Length = " +
         std::to_string(Length) + ", Type = " + std::to_string(Type) + " }";
}

std::vector<HexRecord> IntelHexParser::Parse(std::string_view text) {
  std::vector<HexRecord> records;
  records.reserve(kInitialRecords);
  size_t lineNumber = 0;
  size_t position = 0;
  while (position < text.size()) {
    // Lines end at CR, LF or CR LF.
    size_t end = position;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = text.substr(position, end - position);
    ++lineNumber;
    position = end;
    if (position < text.size() && text[position] == '\r') ++position;
    if (position < text.size() && text[position] == '\n') ++position;
    // No trimming: a line with a leading blank is not a record.
    if (line.empty() || line[0] != ':') continue;
    if (ParseLine(line, lineNumber, records)) return records;
  }
  throw HexFormatError("Hex file has no EOF record");
}

std::vector<HexRecord> IntelHexParser::Parse(std::span<const uint8_t> bytes) {
  return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
