// Intel HEX firmware files as the scanner's boot download needs them: data records cut into pieces of at most 16
// bytes, and the end-of-file record. Every line and every record's checksum is verified, nothing may lie outside the
// controller's 64 KiB, and a file must hold data, so a damaged, foreign or empty file never reaches the device.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct HexRecord {
  uint16_t Address = 0;       // load address of the first data byte
  std::vector<uint8_t> Data;  // empty for the end-of-file record
  uint8_t Length = 0;         // data bytes, at most 16
  uint8_t Type = 0;           // 0 data, 1 end of file

  bool operator==(const HexRecord&) const = default;
  // "HexRecord { Address = 6960, Data = [0x02, 0x1B], Length = 2, Type = 0 }"
  std::string ToString() const;
};

// A malformed file; the message is one of the fixed texts below with its detail.
class HexFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IntelHexParser {
 public:
  // Every line is a record or an error; extended segment (02) and linear (04) address records place the data after
  // them, start-address records (03, 05) are read and need nothing. Throws HexFormatError: "Invalid hex record",
  // "Invalid hex byte at offset <i>", "Invalid hex checksum at line <n>" (lines counted from 1), "Hex file has no
  // EOF record", "Hex file has no data record" (no data byte before the end record), or, each followed by
  // " at line <n>": "Not a hex record", "Characters after the hex checksum",
  // "Unknown hex record type 0x<tt>", "Hex record of type 0x<tt> with <c> data bytes", "Hex data at 0x<aaaaa>
  // (<c> bytes) beyond the 64 KiB address space".
  static std::vector<HexRecord> Parse(std::string_view text);
  // The file's bytes, read as ASCII.
  static std::vector<HexRecord> Parse(std::span<const uint8_t> bytes);
};
