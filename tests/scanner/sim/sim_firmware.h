// A small firmware file for boot tests where srec_cat is not at hand (under Wine): 16-byte data records below,
// across and above the controller's internal-RAM edge at 0x1B3F, the end record, CR LF line ends. Byte i of the
// record at address a is (a + 7i) mod 256.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim {

inline uint8_t TestFirmwareByte(unsigned recordAddress, unsigned i) {
  return static_cast<uint8_t>((recordAddress + i * 7) & 0xFF);
}

// Returns the number of data records written.
inline int WriteTestFirmware(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  int records = 0;
  const auto record = [&](unsigned address, unsigned count, unsigned type) {
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    char text[80];
    int at = std::snprintf(text, sizeof text, ":%02X%04X%02X", count, address, type);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned byte = TestFirmwareByte(address, i);
      sum += byte;
      at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X", byte);
    }
    std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << text;
    records += type == 0;
  };
  for (unsigned a = 0; a < 0x200; a += 16) record(a, 16, 0);
  for (unsigned a = 0x1B30; a < 0x1B60; a += 16) record(a, 16, 0);
  for (unsigned a = 0x3000; a < 0x3100; a += 16) record(a, 16, 0);
  record(0, 0, 1);
  return records;
}

}  // namespace sim
