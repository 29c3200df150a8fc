/*
 * These tests cover the raw-sensor helpers: the compact JSON descriptions of raw and flat-field
 * recordings, the JSON summary of radiometric calibration, and the binary radiometric file. The
 * binary file is a 64-byte header of little-endian words, a dark frame of three 16-bit words per
 * pixel, then one block per LED holding its number, level count, levels and table. The writer's
 * bytes are checked at fixed offsets, and ReadRadiometricCal is checked on a good file and on
 * damaged copies. Each damaged copy must fail with its message prefix and keep the dark frame only
 * when that frame was read before the failure.
 */
#include "scanner/raw_sensor_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "base/file.h"
#include "tests/scanner/test_support.h"

namespace {

using capture_test::TempFolder;

// Reads a little-endian 32-bit word. The top byte is widened to uint32 first so that shifting it
// by 24 cannot overflow int.
int32_t I32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<int32_t>(bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
                              (static_cast<uint32_t>(bytes[offset + 3]) << 24));
}

// Reads a little-endian 16-bit word.
uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Writes a little-endian 32-bit word in place, which the damage cases use to alter header and
// block fields.
void PutI32(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

// Three words per pixel, with values 500..596 repeating every 97 words, so a dark frame read from
// the wrong offset would not match.
std::vector<uint16_t> DarkFrame(int32_t pixels) {
  std::vector<uint16_t> dark(3 * static_cast<size_t>(pixels));
  for (size_t i = 0; i < dark.size(); ++i) dark[i] = static_cast<uint16_t>(500 + i % 97);
  return dark;
}

// Builds blocks for LEDs 0, 3 and 4, each with two levels and levels × 3 × pixels entries. The
// entries depend on the LED number so that the tables differ from one another.
std::vector<RadiometricTable> Tables(int32_t pixels) {
  std::vector<RadiometricTable> tables;
  for (int32_t led : {0, 3, 4}) {
    RadiometricTable table;
    table.LedNumber = led;
    table.Levels = {100, 200 + led};
    table.Table.resize(table.Levels.size() * 3 * pixels);
    for (size_t i = 0; i < table.Table.size(); ++i) table.Table[i] = static_cast<uint16_t>(i * 13 + led);
    tables.push_back(table);
  }
  return tables;
}

// bytesPerLine is width × 8: 2000 gives 16000 and 2045 gives 16360.
TEST(RawSensorFiles, DescriptionsAreCompactJsonWithTheMembersInOrder) {
  EXPECT_EQ(RawSensorJson(2000, 1000, 21, 2021),
            "{\"width\":2000,\"channels\":4,\"bitsPerChannel\":16,\"format\":\"CFA_BGR_triplets_plus_IR\","
            "\"bytesPerLine\":16000,\"lines\":1000,\"ccd_offset\":21,\"ccd_end\":2021}");
  EXPECT_EQ(CalibrationJson(2000, 100, 21, 2021),
            "{\"width\":2000,\"channels\":4,\"bitsPerChannel\":16,\"format\":\"CFA_GBR_interleaved_LE\","
            "\"bytesPerLine\":16000,\"lines\":100,\"ccd_offset\":21,\"ccd_end\":2021,"
            "\"description\":\"flat-field: Kodak broadband LEDs on, film stationary\"}");
  // A window experiment's width and window reach the description.
  const nlohmann::json raw = nlohmann::json::parse(RawSensorJson(2045, 7, 21, 2066));
  EXPECT_EQ(raw["width"], 2045);
  EXPECT_EQ(raw["bytesPerLine"], 16360);
  EXPECT_EQ(raw["ccd_end"], 2066);
}

// The dark means come from pixel P / 2 = 1000, whose words 3000, 3001 and 3002 map to G, B and R
// in that order. LEDs 0, 3 and 4 are keyed R, IR and LED4, and any other number outside 0..4 is
// keyed "LED" followed by the number.
TEST(RawSensorFiles, RadiometricDescriptionKeysLedsAndTakesTheCentrePixelDark) {
  constexpr int32_t P = 2000;
  std::vector<uint16_t> dark = DarkFrame(P);
  dark[3 * 1000] = 601;
  dark[3 * 1000 + 1] = 602;
  dark[3 * 1000 + 2] = 603;
  const std::string text = RadiometricCalJson(P, 21, 2021, dark, Tables(P));
  EXPECT_EQ(text,
            "{\"version\":2,\"per_led\":true,\"pixels\":2000,\"ccd_offset\":21,\"ccd_end\":2021,"
            "\"leds\":{\"R\":{\"levels\":[100,200]},\"IR\":{\"levels\":[100,203]},\"LED4\":{\"levels\":[100,204]}},"
            "\"dark_mean\":{\"G\":601,\"B\":602,\"R\":603}}");
  EXPECT_TRUE(nlohmann::json::accept(text));
  EXPECT_EQ(RadiometricLedKey(1), "G");
  EXPECT_EQ(RadiometricLedKey(2), "B");
  EXPECT_EQ(RadiometricLedKey(-1), "LED-1");
}

TEST(RawSensorFiles, RadiometricFileLayoutAtItsOffsets) {
  constexpr int32_t P = 100;
  const std::vector<uint16_t> dark = DarkFrame(P);
  const std::vector<RadiometricTable> tables = Tables(P);
  const std::vector<uint8_t> bytes = RadiometricCalBytes(P, 21, 121, dark, tables);
  // For P = 100: 64 header bytes + 600 dark bytes + 3 blocks × (8 + 8 + 1200) = 4312 bytes.
  ASSERT_EQ(bytes.size(), 64u + 6 * P + 3 * (8 + 4 * 2 + 6 * P * 2));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RLAC");
  // The magic's little-endian word, then version 2, pixels, two counts of 3 and the window
  // 21..121. The damage cases show that the word at offset 16 is the LED count read back.
  const int32_t header[7] = {0x43414C52, 2, P, 3, 3, 21, 121};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(I32At(bytes, 4 * i), header[i]) << "header word " << i;
  for (int i = 7; i < 16; ++i) EXPECT_EQ(I32At(bytes, 4 * i), 0) << "reserved word " << i;
  for (size_t i = 0; i < dark.size(); ++i) ASSERT_EQ(U16At(bytes, 64 + 2 * i), dark[i]);
  size_t at = 64 + 6 * P;
  for (const RadiometricTable& table : tables) {
    EXPECT_EQ(I32At(bytes, at), table.LedNumber);
    EXPECT_EQ(I32At(bytes, at + 4), 2);
    EXPECT_EQ(I32At(bytes, at + 8), table.Levels[0]);
    EXPECT_EQ(I32At(bytes, at + 12), table.Levels[1]);
    at += 16;
    for (size_t i = 0; i < table.Table.size(); ++i) ASSERT_EQ(U16At(bytes, at + 2 * i), table.Table[i]);
    at += 2 * table.Table.size();
  }

  // A table one entry short and a dark frame one word short are both refused before anything is
  // written.
  std::vector<RadiometricTable> wrong = tables;
  wrong[1].Table.pop_back();
  EXPECT_THROW(RadiometricCalBytes(P, 21, 121, dark, wrong), std::invalid_argument);
  EXPECT_THROW(RadiometricCalBytes(P, 21, 121, std::vector<uint16_t>(3 * P - 1), tables), std::invalid_argument);
}

// The dark frame is read using the header's own pixel count, and it comes back unchanged with
// three LEDs reported.
TEST(RawSensorFiles, RadiometricReaderTakesTheDarkFrameByItsOwnWindow) {
  TempFolder folder;
  const std::vector<uint16_t> dark = DarkFrame(2000);
  const std::vector<uint8_t> bytes = RadiometricCalBytes(2000, 21, 2021, dark, Tables(2000));
  WriteFileBytes(folder.File("radiometric_cal.bin"), bytes.data(), bytes.size());
  std::vector<uint16_t> read;
  const RadiometricCalInfo info = ReadRadiometricCal(folder.File("radiometric_cal.bin"), 2000, read);
  EXPECT_EQ(info.HeaderPixels, 2000);
  EXPECT_EQ(info.LedCount, 3);
  EXPECT_EQ(read, dark);
}

// The damage function edits a freshly written file before it is stored.
struct DamageCase {
  std::string name;
  std::function<void(std::vector<uint8_t>&)> damage;
  std::string message;  // the exception text starts with this
  bool darkRead;        // the dark frame was taken before the failure
};

// Makes gtest print only the case name for a failing parameter.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

constexpr int32_t kP = 50;
// The first LED block starts after the header and the dark frame: 64 + 300 = 364. Its level count
// sits 4 bytes in.
constexpr size_t kFirstBlock = 64 + 6 * kP;

// Failures before the dark frame, namely magic, version and header or dark truncation, leave
// darkRead false. Failures in the LED blocks leave it true. Dropping the last byte cuts the final
// block, number 2. An LED count of 4 asks for a block 3 that does not exist.
const DamageCase kDamage[] = {
    {"WrongMagic", [](auto& b) { std::copy_n("NOPE", 4, b.begin()); }, "Bad magic: 0x45504F4E", false},
    {"VersionOne", [](auto& b) { PutI32(b, 4, 1); }, "Unsupported version: 1", false},
    {"ShorterThanTheHeader", [](auto& b) { b.resize(40); }, "Radiometric file truncated: header", false},
    {"CutInTheDarkFrame", [](auto& b) { b.resize(64 + 100); }, "Radiometric file truncated: dark frame", false},
    {"CutInATable", [](auto& b) { b.resize(b.size() - 1); }, "Radiometric file truncated: LED block 2 table", true},
    {"MoreLedsThanBlocks", [](auto& b) { PutI32(b, 16, 4); }, "Radiometric file truncated: LED block 3", true},
    // A level count that would need gigabytes is refused against the file size, not allocated.
    {"HugeLevelCount", [](auto& b) { PutI32(b, kFirstBlock + 4, 0x40000000); }, "Radiometric file truncated: LED block 0 table", true},
    {"NegativeLevelCount", [](auto& b) { PutI32(b, kFirstBlock + 4, -2); }, "Bad level count: -2", true},
};

class RadiometricDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(RadiometricDamage, ReadFailsWithItsTextAndKeepsADarkFrameReadBefore) {
  TempFolder folder;
  std::vector<uint8_t> bytes = RadiometricCalBytes(kP, 21, 71, DarkFrame(kP), Tables(kP));
  GetParam().damage(bytes);
  const std::string path = folder.File("radiometric_cal.bin");
  WriteFileBytes(path, bytes.data(), bytes.size());
  std::vector<uint16_t> dark;
  try {
    ReadRadiometricCal(path, kP, dark);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    // rfind at position 0 returning 0 means the message starts with the expected text.
    EXPECT_EQ(std::string(error.what()).rfind(GetParam().message, 0), 0u) << error.what();
  }
  // The dark frame is empty exactly when the failure came before it was read.
  EXPECT_EQ(dark.empty(), !GetParam().darkRead);
  if (GetParam().darkRead) {
    EXPECT_EQ(dark, DarkFrame(kP));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, RadiometricDamage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
