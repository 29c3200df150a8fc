/*
 * Checks the Intel HEX parser against hand-built texts and against external tools. Record builds
 * record lines with correct checksums, so each case can change exactly one thing. IntelHexCases
 * lists the data pieces Parse must return, with long records cut into pieces at their own
 * addresses and the end record last. IntelHexErrors lists texts that Parse must reject with a
 * HexFormatError of exactly the given wording. A last test has srec_cat write a file from several
 * blocks and compares the parsed bytes with srec_cat's binary image and, when DEBIAN_PYTHON3 is
 * set, with python-intelhex's memory map.
 */
#include "scanner/intel_hex_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "tests/scanner/test_support.h"

namespace {

using capture_test::TempFolder;

// One data record that Parse is expected to return, given by its absolute load address and its
// byte count.
struct Piece {
  uint16_t address;
  size_t length;
};

// The name also becomes the gtest parameter name, so it must be a unique identifier.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<Piece> pieces;  // data records, in order, before the end-of-file record
};

// A data record line with a correct checksum.
std::string Record(uint16_t address, const std::vector<uint8_t>& data, uint8_t type = 0) {
  // Lays out the byte count, the address high byte, the address low byte and the type in Intel HEX
  // order; the count is one byte, so only data of up to 255 bytes fits.
  std::vector<uint8_t> raw = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), type};
  raw.insert(raw.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : raw) sum += b;
  // The checksum is the two's complement of the low byte of the sum, so all bytes including it add
  // up to 0 modulo 256; for the end record 00+00+00+01 = 1, which gives 0xFF as in kEof.
  raw.push_back(static_cast<uint8_t>(-sum));
  std::string line = ":";
  char hex[3];
  for (uint8_t b : raw) {
    // The buffer holds two upper-case digits plus the terminator.
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// A counting sequence that wraps past 255, so neighbouring bytes differ and a misplaced byte
// shows.
std::vector<uint8_t> Bytes(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// End-of-file record: no data, address 0, type 1, checksum 0xFF.
const std::string kEof = ":00000001FF";

// Traced expectations: 40 bytes at 0x1B30 come back as 16 at 0x1B30, 16 at 0x1B40 and 8 at 0x1B50.
// A type 2 record with 0x0FF0 sets the base to 0x0FF0 * 16 = 0xFF00, so 0x0010 lands at 0xFF10,
// and a later segment of 0 puts data back at 0x0010. Start records (types 3 and 5), linear base
// records and empty data records yield no piece. The cases mix \n, \r\n and \r endings, and some
// have no final newline.
std::vector<ParseCase> Cases() {
  return {
      {"FortyBytesAtTheInternalEdgeSplitInto16And16And8",
       Record(0x1B30, Bytes(40)) + "\n" + kEof + "\n",
       {{0x1B30, 16}, {0x1B40, 16}, {0x1B50, 8}}},
      {"SixteenBytesStayOneRecord", Record(0x1B38, Bytes(16)) + "\r\n" + kEof + "\r\n", {{0x1B38, 16}}},
      {"DataEndingAt64KiB", Record(0xFFF0, Bytes(16)) + "\r" + kEof, {{0xFFF0, 16}}},
      {"TextAfterTheEndIsIgnored",
       Record(0x0200, Bytes(2)) + "\n" + kEof + "\n" + Record(0x0300, Bytes(2)) + "\nnot hex at all\n",
       {{0x0200, 2}}},
      {"SegmentAddressPlacesTheData",
       Record(0, {0x0F, 0xF0}, 2) + "\n" + Record(0x0010, Bytes(4)) + "\n" + Record(0, {0, 0}, 2) + "\n" +
           Record(0x0010, Bytes(1)) + "\n" + kEof,
       {{0xFF10, 4}, {0x0010, 1}}},
      {"StartAddressesAskForNothing",
       Record(0, {0, 0, 0x12, 0x34}, 3) + "\n" + Record(0, {0, 0, 0, 0}, 5) + "\n" + Record(0x0040, Bytes(2)) + "\n" +
           kEof,
       {{0x0040, 2}}},
      {"LowerCaseDigits", "\n" + [] {
         // Every character is lowered, hex digits included, and the case text starts with an empty
         // line that Parse must skip.
         std::string line = Record(0xABC0, {0xAB, 0xCD});
         for (char& c : line) c = static_cast<char>(std::tolower(c));
         return line;
       }() + "\n" + kEof,
       {{0xABC0, 2}}},
      {"AddressRecordsAndEmptyDataRecordsAddNothing",
       Record(0x0000, {0x00, 0x00}, 4) + "\n" + Record(0x0400, {}) + "\n" + Record(0x0500, Bytes(1)) + "\n" + kEof,
       {{0x0500, 1}}},
  };
}

class IntelHexCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IntelHexCases, RecordsArePlacedAndCut) {
  const ParseCase& c = GetParam();
  const std::vector<HexRecord> records = IntelHexParser::Parse(c.text);
  // The end record is returned as an element of its own after the data pieces, hence the extra
  // one.
  ASSERT_EQ(records.size(), c.pieces.size() + 1);
  for (size_t i = 0; i < c.pieces.size(); ++i) {
    // Addresses are absolute, with any segment or linear base already added, while Type stays 0
    // for every data piece.
    EXPECT_EQ(records[i].Address, c.pieces[i].address) << i;
    EXPECT_EQ(records[i].Length, c.pieces[i].length) << i;
    EXPECT_EQ(records[i].Data.size(), c.pieces[i].length) << i;
    EXPECT_EQ(records[i].Type, 0) << i;
  }
  // Fields in order Address, Data, Length, Type, as ToString prints them: an end record with no
  // data.
  EXPECT_EQ(records.back(), (HexRecord{0, {}, 0, 1}));
}

// Each instance is named after its case, so a failure names the text that caused it.
INSTANTIATE_TEST_SUITE_P(Texts, IntelHexCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

std::vector<ErrorCase> ErrorCases() {
  std::string badChecksum = Record(0x0010, Bytes(3));
  // The last character is the low digit of the checksum; swapping '0' and any other digit makes
  // the checksum wrong while the line stays hex.
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  std::string badByte = Record(0x0010, Bytes(8));
  // The colon and the eight header digits take 9 characters and each data byte takes two, so
  // position 19 is the high digit of data byte 5, matching "offset 5".
  badByte[9 + 2 * 5] = 'G';
  // substr(0, 9 + 2 * 6) keeps the header and six of the eight data bytes, so byte 6 is the first
  // one missing; substr(0, 13) keeps the header and both data bytes but drops the checksum digits.
  return {
      {"NoEndOfFile", Record(0, Bytes(4)) + "\n", "Hex file has no EOF record"},
      {"EmptyText", "", "Hex file has no EOF record"},
      {"OnlyColonAndCount", ":10\n" + kEof, "Invalid hex record"},
      {"TypeNotHex", ":020000ZZ\n", "Invalid hex record"},
      {"DataByteNotHex", badByte + "\n" + kEof, "Invalid hex byte at offset 5"},
      {"DataCutShort", Record(0x0010, Bytes(8)).substr(0, 9 + 2 * 6) + "\n" + kEof, "Invalid hex byte at offset 6"},
      {"WrongChecksumOnTheThirdLine", "\r\n" + Record(0, Bytes(2)) + "\r\n" + badChecksum + "\r\n" + kEof,
       "Invalid hex checksum at line 3"},
      {"MissingChecksum", Record(0, Bytes(2)).substr(0, 13) + "\n" + kEof, "Invalid hex checksum at line 1"},
      {"WrongChecksumOnTheEndRecord", Record(0, Bytes(2)) + "\n:00000001FE", "Invalid hex checksum at line 2"},
      // A file whose lines all begin with a blank once parsed as only its end record.
      {"BlankBeforeEveryRecord", " " + Record(0, Bytes(2)) + "\n " + kEof, "Not a hex record at line 1"},
      {"TextBeforeTheRecords", "garbage first\n" + Record(0, Bytes(2)) + "\n" + kEof, "Not a hex record at line 1"},
      {"CharactersAfterTheChecksum", Record(0, Bytes(2)) + " \n" + kEof, "Characters after the hex checksum at line 1"},
      {"RecordCrossing64KiB", Record(0xFFF8, Bytes(24)) + "\n" + kEof,
       "Hex data at 0x0FFF8 (24 bytes) beyond the 64 KiB address space at line 1"},
      {"LinearAddressAbove64KiB", Record(0, {0x00, 0x01}, 4) + "\n" + Record(0x0000, Bytes(2)) + "\n" + kEof,
       "Hex data at 0x10000 (2 bytes) beyond the 64 KiB address space at line 2"},
      {"SegmentAddressPastTheEnd", Record(0, {0x0F, 0xFF}, 2) + "\n" + Record(0x0008, Bytes(9)) + "\n" + kEof,
       "Hex data at 0x0FFF8 (9 bytes) beyond the 64 KiB address space at line 2"},
      {"LinearBaseThatWouldWrap", Record(0, {0xFF, 0xFF}, 4) + "\n" + Record(0xFFFF, Bytes(2)) + "\n" + kEof,
       "Hex data at 0xFFFFFFFF (2 bytes) beyond the 64 KiB address space at line 2"},
      {"UnknownType", Record(0, Bytes(1), 6) + "\n" + kEof, "Unknown hex record type 0x06 at line 1"},
      {"AddressRecordOfThreeBytes", Record(0, Bytes(3), 4) + "\n" + kEof,
       "Hex record of type 0x04 with 3 data bytes at line 1"},
      {"EndRecordWithData", Record(0, Bytes(1), 1), "Hex record of type 0x01 with 1 data bytes at line 1"},
      // Files that hold no firmware: booting one would start whatever the controller's RAM holds.
      {"OnlyTheEndRecord", kEof + "\r\n", "Hex file has no data record"},
      {"AddressAndStartRecordsOnly",
       Record(0, {0x00, 0x00}, 4) + "\n" + Record(0, {0x00, 0x10}, 2) + "\n" + Record(0, {0, 0, 0, 0}, 5) + "\n" +
           Record(0, {0, 0, 0x12, 0x34}, 3) + "\n" + kEof,
       "Hex file has no data record"},
      {"EmptyDataRecordsOnly", Record(0x0400, {}) + "\n" + Record(0x0500, {}) + "\n" + kEof,
       "Hex file has no data record"},
      {"DataOnlyAfterTheEnd", kEof + "\n" + Record(0x0200, Bytes(2)) + "\n", "Hex file has no data record"},
  };
}

class IntelHexErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IntelHexErrors, FailWithTheFixedText) {
  try {
    // Parse must throw; FAIL is reached only if it returns.
    IntelHexParser::Parse(GetParam().text);
    FAIL() << "no error";
  } catch (const HexFormatError& error) {
    // The whole message must match, not just a prefix.
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, IntelHexErrors, ::testing::ValuesIn(ErrorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HexRecord, TextFormAndValueEquality) {
  const HexRecord record{0x1B30, {0x02, 0x1B}, 2, 0};
  // ToString prints Address in decimal (0x1B30 is 6960) and the data bytes in upper-case hex; the
  // equality checks below show that == compares the data contents.
  EXPECT_EQ(record.ToString(), "HexRecord { Address = 6960, Data = [0x02, 0x1B], Length = 2, Type = 0 }");
  EXPECT_EQ(record, (HexRecord{0x1B30, {0x02, 0x1B}, 2, 0}));
  EXPECT_NE(record, (HexRecord{0x1B30, {0x02, 0x1C}, 2, 0}));
}

// Files written by srec_cat (with its address records and 40-byte data records) read back byte for byte as
// srec_cat's own binary image and python-intelhex's memory map say.
TEST(IntelHexOracles, SrecCatFilesMatchSrecCatAndIntelhex) {
  TempFolder folder;
  // The fixed seed gives the same block contents on every run.
  std::mt19937 random(7);
  // Three blocks, each with an address and a size, with gaps between them, so the test also checks
  // that nothing is filled in between.
  const std::vector<std::pair<uint16_t, size_t>> blocks = {{0x0000, 700}, {0x1B30, 80}, {0x4000, 3001}};
  std::string command = "srec_cat";
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::vector<char> data(blocks[b].second);
    for (char& c : data) c = static_cast<char>(random());
    const std::string name = folder.File("block" + std::to_string(b) + ".bin");
    std::ofstream(name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    // Each block is written to its own binary file and given to srec_cat at its address with
    // -offset, in decimal.
    command += " " + name + " -binary -offset " + std::to_string(blocks[b].first);
  }
  const std::string hex = folder.File("fw.hex");
  const std::string image = folder.File("image.bin");
  // -obs=40 makes srec_cat write 40-byte records, which Parse must cut down; the bound is checked
  // inside the loop below.
  ASSERT_EQ(std::system((command + " -o " + hex + " -intel -obs=40").c_str()), 0);
  // Converts the HEX file back to a binary image, which the checks below index by address.
  ASSERT_EQ(std::system(("srec_cat " + hex + " -intel -o " + image + " -binary").c_str()), 0);

  std::ifstream file(hex, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::map<unsigned, uint8_t> parsed;
  for (const HexRecord& record : IntelHexParser::Parse(text)) {
    EXPECT_LE(record.Length, 16);
    // The map is keyed by absolute address, so a byte given twice would keep only its last value.
    for (size_t i = 0; i < record.Data.size(); ++i) parsed[record.Address + i] = record.Data[i];
  }

  std::ifstream imageFile(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(imageFile)), std::istreambuf_iterator<char>());
  size_t expected = 0;
  for (const auto& [start, size] : blocks) {
    expected += size;
    for (size_t i = 0; i < size; ++i) {
      ASSERT_EQ(parsed.count(start + i), 1u) << start + i;
      ASSERT_EQ(parsed[start + i], static_cast<uint8_t>(bytes[start + i])) << start + i;
    }
  }
  // Together with the per-block checks, an equal count means the parser produced no byte outside
  // the blocks.
  EXPECT_EQ(parsed.size(), expected);

  const char* python = std::getenv("DEBIAN_PYTHON3");
  // The srec_cat comparison has already run when this skips.
  if (python == nullptr) GTEST_SKIP() << "DEBIAN_PYTHON3 is not set: python-intelhex not checked";
  const std::string dump = capture_test::CommandOutput(std::string(python) +
                               " -c \"import intelhex,sys; d=intelhex.IntelHex(sys.argv[1]).todict(); "
                               "print(' '.join('%d:%d' % (a, d[a]) for a in sorted(d) if isinstance(a, int)))\" " +
                               hex);
  std::istringstream entries(dump);
  std::string entry;
  size_t count = 0;
  while (entries >> entry) {
    const size_t colon = entry.find(':');
    const unsigned address = static_cast<unsigned>(std::stoul(entry.substr(0, colon)));
    // operator[] inserts zero for an address the parser never set; the count check after the loop
    // catches such an extra entry even when its value is zero.
    ASSERT_EQ(parsed[address], std::stoul(entry.substr(colon + 1))) << address;
    ++count;
  }
  EXPECT_EQ(count, expected);
}

}  // namespace
