#include "scanner/intel_hex_parser.h"

#include <algorithm>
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

constexpr uint32_t kAddressSpace = 0x10000;  // the controller addresses 64 KiB; nothing of a file may lie beyond

std::string AtLine(size_t lineNumber) { return " at line " + std::to_string(lineNumber); }

std::string HexText(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Reads one record line; appends its pieces and returns true at the end-of-file record. `base` is the address the
// extended segment (02) and linear (04) records set; data goes to base + record address.
bool ParseLine(std::string_view line, size_t lineNumber, uint32_t& base, std::vector<HexRecord>& records) {
  if (line[0] != ':') throw HexFormatError("Not a hex record" + AtLine(lineNumber));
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
  const size_t checksumAt = 9 + 2 * static_cast<size_t>(count);
  const int checksum = HexByte(line, checksumAt);
  if (checksum < 0 || ((sum + static_cast<unsigned>(checksum)) & 0xFF) != 0) {
    throw HexFormatError("Invalid hex checksum at line " + std::to_string(lineNumber));
  }
  if (line.size() != checksumAt + 2) throw HexFormatError("Characters after the hex checksum" + AtLine(lineNumber));

  // Each kind of record has its one length; anything else is a damaged or foreign file.
  const auto expectCount = [&](int expected) {
    if (count != expected) {
      throw HexFormatError("Hex record of type " + HexText(static_cast<unsigned>(type), 2) + " with " +
                           std::to_string(count) + " data bytes" + AtLine(lineNumber));
    }
  };
  const unsigned value16 = count >= 2 ? static_cast<unsigned>(data[0] << 8 | data[1]) : 0;
  switch (type) {
    case 0:
      break;
    case 1:
      expectCount(0);
      records.push_back(HexRecord{0, {}, 0, 1});
      return true;
    case 2:  // extended segment address: paragraphs of 16 bytes
      expectCount(2);
      base = value16 << 4;
      return false;
    case 4:  // extended linear address: the upper 16 bits
      expectCount(2);
      base = value16 << 16;
      return false;
    case 3:  // start addresses: the controller starts from its reset vector, so they ask for nothing
    case 5:
      expectCount(4);
      return false;
    default:
      throw HexFormatError("Unknown hex record type " + HexText(static_cast<unsigned>(type), 2) + AtLine(lineNumber));
  }

  // In 64 bits: a linear base of 0xFFFF0000 plus the record must not wrap to a small address.
  const uint64_t address = uint64_t{base} + static_cast<unsigned>(addressHigh << 8 | addressLow);
  if (address + data.size() > kAddressSpace) {
    throw HexFormatError("Hex data at " + HexText(static_cast<unsigned>(address), 5) + " (" +
                         std::to_string(data.size()) + " bytes) beyond the 64 KiB address space" +
                         AtLine(lineNumber));
  }
  for (size_t offset = 0; offset < data.size(); offset += kPieceBytes) {
    const size_t length = std::min(kPieceBytes, data.size() - offset);
    HexRecord piece;
    piece.Address = static_cast<uint16_t>(address + offset);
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
  uint32_t base = 0;
  while (position < text.size()) {
    // Lines end at CR, LF or CR LF.
    size_t end = position;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = text.substr(position, end - position);
    ++lineNumber;
    position = end;
    if (position < text.size() && text[position] == '\r') ++position;
    if (position < text.size() && text[position] == '\n') ++position;
    // Every line with anything on it is a record or an error: a line that is not one (a leading blank, text)
    // could hide a record, and skipping it would boot whatever is left. Empty lines carry nothing and pass.
    if (line.empty()) continue;
    if (!ParseLine(line, lineNumber, base, records)) continue;
    // Only the end record: a file of nothing else (or of address records) holds no firmware, and restarting the
    // controller on it would run whatever its RAM holds and show only as a scanner that never comes back.
    if (records.size() == 1) throw HexFormatError("Hex file has no data record");
    return records;
  }
  throw HexFormatError("Hex file has no EOF record");
}

std::vector<HexRecord> IntelHexParser::Parse(std::span<const uint8_t> bytes) {
  return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
