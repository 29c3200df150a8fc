/*
 * Writes the JSON descriptions and the binary radiometric file of the developer-mode dumps, and
 * reads that binary file back. JSON is built by hand from Member pieces, with only text values
 * escaped; binary numbers go out little-endian through AppendI32 and AppendU16.
 * RadiometricCalBytes lays out a 64-byte header, the dark frame of P triplets, then for each LED
 * its number, level count, levels and table. ReadRadiometricCal walks the same layout, keeping
 * only the dark frame and two header fields, and checks every length against the file size before
 * reading.
 */
#include "scanner/raw_sensor_files.h"

#include <stdexcept>

#include "base/byte_order.h"
#include "base/file.h"
#include "base/hex_text.h"
#include "base/json_text.h"

namespace {

std::string Member(const char* name, int64_t value) {
  return std::string("\"") + name + "\":" + std::to_string(value);
}

std::string Member(const char* name, const char* text) {
  return std::string("\"") + name + "\":\"" + EscapeJsonText(text) + "\"";
}

// Writes the two's-complement bits low byte first, so negative values such as a window start read
// back unchanged through LoadI32LE.
void AppendI32(std::vector<uint8_t>& out, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

// Grows the vector once, then stores each value little-endian in place.
void AppendU16(std::vector<uint8_t>& out, const uint16_t* values, size_t count) {
  const size_t at = out.size();
  out.resize(at + 2 * count);
  for (size_t i = 0; i < count; ++i) StoreU16LE(&out[at + 2 * i], values[i]);
}

}  // namespace

std::string RawSensorJson(int32_t pixels, int64_t lines, int32_t windowStart, int32_t windowEnd) {
  // bytesPerLine is P x 8, four 16-bit channels per pixel, widened to 64 bits before multiplying.
  return "{" + Member("width", pixels) + "," + Member("channels", 4) + "," + Member("bitsPerChannel", 16) + "," +
         Member("format", "CFA_BGR_triplets_plus_IR") + "," + Member("bytesPerLine", int64_t{pixels} * 8) + "," +
         Member("lines", lines) + "," + Member("ccd_offset", windowStart) + "," + Member("ccd_end", windowEnd) + "}";
}

std::string CalibrationJson(int32_t pixels, int32_t frames, int32_t windowStart, int32_t windowEnd) {
  return "{" + Member("width", pixels) + "," + Member("channels", 4) + "," + Member("bitsPerChannel", 16) + "," +
         Member("format", "CFA_GBR_interleaved_LE") + "," + Member("bytesPerLine", int64_t{pixels} * 8) + "," +
         Member("lines", frames) + "," + Member("ccd_offset", windowStart) + "," + Member("ccd_end", windowEnd) +
         "," + Member("description", "flat-field: Kodak broadband LEDs on, film stationary") + "}";
}

std::string RadiometricLedKey(int32_t ledNumber) {
  switch (ledNumber) {
    case 0: return "R";
    case 1: return "G";
    case 2: return "B";
    case 3: return "IR";
    default: return "LED" + std::to_string(ledNumber);
  }
}

std::string RadiometricCalJson(int32_t pixels, int32_t windowStart, int32_t windowEnd,
                               const std::vector<uint16_t>& darkFrame, const std::vector<RadiometricTable>& tables) {
  std::string json = "{" + Member("version", kRadiometricVersion) + ",\"per_led\":true," + Member("pixels", pixels) +
                     "," + Member("ccd_offset", windowStart) + "," + Member("ccd_end", windowEnd) + ",\"leds\":{";
  for (size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) json += ",";
    json += "\"" + EscapeJsonText(RadiometricLedKey(tables[i].LedNumber)) + "\":{\"levels\":[";
    for (size_t k = 0; k < tables[i].Levels.size(); ++k) {
      if (k > 0) json += ",";
      json += std::to_string(tables[i].Levels[k]);
    }
    json += "]}";
  }
  // One pixel, not an average: the centre of the window.
  const size_t centre = 3 * static_cast<size_t>(pixels / 2);
  const auto dark = [&](size_t c) { return centre + c < darkFrame.size() ? darkFrame[centre + c] : 0; };
  json += "},\"dark_mean\":{" + Member("G", dark(0)) + "," + Member("B", dark(1)) + "," + Member("R", dark(2)) + "}}";
  return json;
}

std::vector<uint8_t> RadiometricCalBytes(int32_t pixels, int32_t windowStart, int32_t windowEnd,
                                         const std::vector<uint16_t>& darkFrame,
                                         const std::vector<RadiometricTable>& tables) {
  const size_t triplets = 3 * static_cast<size_t>(pixels);
  // Zero or negative P is refused as well; the message counts whole pixels, rounding the sample
  // count down.
  if (pixels <= 0 || darkFrame.size() < triplets) {
    throw std::invalid_argument("Dark frame holds " + std::to_string(darkFrame.size() / 3) + " pixels, expected " +
                                std::to_string(pixels));
  }
  for (const RadiometricTable& table : tables) {
    // Each table holds one plane of 3P samples per level; e.g. 5 levels at P 2000 need 30000
    // values.
    if (table.Table.size() != table.Levels.size() * triplets) {
      throw std::invalid_argument("Radiometric table of LED " + std::to_string(table.LedNumber) + " holds " +
                                  std::to_string(table.Table.size()) + " values, expected " +
                                  std::to_string(table.Levels.size() * triplets));
    }
  }
  std::vector<uint8_t> out;
  // Header fields in order: magic, version, P, 3, LED count, window start, window end.
  for (int32_t value : {kRadiometricMagic, kRadiometricVersion, pixels, int32_t{3},
                        static_cast<int32_t>(tables.size()), windowStart, windowEnd}) {
    AppendI32(out, value);
  }
  // Nine zero words pad the header to kRadiometricHeaderBytes: 7 x 4 + 9 x 4 = 64.
  for (int i = 0; i < 9; ++i) AppendI32(out, 0);
  // Only the first P triplets go out, even when the dark frame is longer.
  AppendU16(out, darkFrame.data(), triplets);
  for (const RadiometricTable& table : tables) {
    AppendI32(out, table.LedNumber);
    AppendI32(out, static_cast<int32_t>(table.Levels.size()));
    for (int32_t level : table.Levels) AppendI32(out, level);
    AppendU16(out, table.Table.data(), table.Table.size());
  }
  return out;
}

RadiometricCalInfo ReadRadiometricCal(const std::string& path, int32_t pixels, std::vector<uint16_t>& darkFrame) {
  const File in = File::Open(path, FileOpenMode::OpenRead);
  const uint64_t size = in.Size();
  uint64_t position = 0;
  // Checks that `bytes` more remain after position, then advances past them; position never
  // exceeds size, so size - position cannot wrap.
  const auto need = [&](uint64_t bytes, const std::string& what) {
    if (bytes > size - position) {
      throw std::runtime_error("Radiometric file truncated: " + what + " needs " + std::to_string(bytes) +
                               " bytes at offset " + std::to_string(position) + ", file has " +
                               std::to_string(size) + ": " + path);
    }
    position += bytes;
  };

  uint8_t header[kRadiometricHeaderBytes];
  need(sizeof header, "header");
  in.ReadAt(0, header, sizeof header);
  const int32_t magic = LoadI32LE(header);
  if (magic != kRadiometricMagic) throw std::runtime_error("Bad magic: " + HexCode(static_cast<uint32_t>(magic)));
  const int32_t version = LoadI32LE(header + 4);
  if (version != kRadiometricVersion) throw std::runtime_error("Unsupported version: " + std::to_string(version));
  RadiometricCalInfo info;
  info.HeaderPixels = LoadI32LE(header + 8);
  // The header's other fields, the window included, are not read.
  info.LedCount = LoadI32LE(header + 16);

  // Six bytes per pixel, three 16-bit samples; e.g. P 2000 gives 12000 bytes, and a non-positive P
  // gives an empty dark frame.
  const uint64_t tripletBytes = 6 * static_cast<uint64_t>(pixels > 0 ? pixels : 0);
  const uint64_t darkAt = position;
  need(tripletBytes, "dark frame");
  std::vector<uint8_t> bytes(static_cast<size_t>(tripletBytes));
  in.ReadAt(darkAt, bytes.data(), bytes.size());
  std::vector<uint16_t> dark(bytes.size() / 2);
  for (size_t i = 0; i < dark.size(); ++i) dark[i] = LoadU16LE(&bytes[2 * i]);
  darkFrame = std::move(dark);

  // The LED tables are not used here; they are walked to the end so that a damaged file is reported, and every
  // size is checked against what the file still holds before anything is read or skipped.
  for (int32_t led = 0; led < info.LedCount; ++led) {
    uint8_t blockHeader[8];
    const uint64_t blockAt = position;
    need(sizeof blockHeader, "LED block " + std::to_string(led));
    in.ReadAt(blockAt, blockHeader, sizeof blockHeader);
    // Bytes 4 to 7 of the block hold the level count; the LED number in bytes 0 to 3 is not read.
    const int32_t levels = LoadI32LE(blockHeader + 4);
    if (levels < 0) throw std::runtime_error("Bad level count: " + std::to_string(levels) + ": " + path);
    // Skips the levels, 4 bytes each, and one dark-frame-sized plane per level without reading
    // them; e.g. 5 levels at P 2000 need 20 + 60000 bytes.
    need(4 * static_cast<uint64_t>(levels) + tripletBytes * static_cast<uint64_t>(levels),
         "LED block " + std::to_string(led) + " table");
  }
  return info;
}
