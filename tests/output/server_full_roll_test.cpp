// The full roll pulled from the stand-in vendor server: the big-endian layout byte for byte (checked against the
// layout table and against tiffdump and tifffile), the windows and their log lines, every refusal and lying header
// leaving its window black, and the block always taken back.
#include "output/server_full_roll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "output/reprocess.h"
#include "output/save_pipeline.h"
#include "output/scan_record.h"
#include "scanner/com_bridge.h"
#include "tests/imaging/tiff_test_support.h"
#include "tests/output/save_test_support.h"
#include "tests/vendor_standin/standin_test.h"

namespace {

using TiffTest::ReadBytes;

// Uses at(), so reading past the end of a short file throws and fails the test instead of reading
// outside the vector.
uint16_t BE16(const std::vector<uint8_t>& bytes, uint64_t at) {
  return static_cast<uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}
uint32_t BE32(const std::vector<uint8_t>& bytes, uint64_t at) {
  return uint32_t{BE16(bytes, at)} << 16 | BE16(bytes, at + 2);
}

// The stored value of a pixel sample as the layout puts it: row y, column x, channel c.
uint16_t StoredSample(const std::vector<uint8_t>& bytes, int32_t length, int32_t x, int32_t y, int c) {
  // Pixels are 6 bytes, three 16-bit channels, stored row by row after the 8-byte header. For
  // example, row 1, column 2, channel 1 of a 10-column strip sits at 8 + (1·10 + 2)·6 + 2 = 82.
  return BE16(bytes, 8 + (uint64_t(y) * length + x) * 6 + c * 2);
}

class ServerFullRoll : public StandinTest {
 protected:
  void Write(int32_t height, int32_t length, const std::string& notes = "roll notes") {
    // The film texts are fixed, so every record parsed from these files has ISO 400.
    SavePipeline::WriteFullRollTiff(context_, height, length, path_, notes, "Portra", "400");
  }
  // Every lending is taken back before anything else happens in the save group.
  void ExpectEveryLendingTakenBack() const {
    EXPECT_FALSE(vendor_.Journal().CallsOf("ClientMemoryBufferAdd").empty());
    EXPECT_EQ(LendingLeftOut(vendor_.Journal().Calls()), std::nullopt);
  }

  SaveTest::SaveEnvironment env_;
  // env_ is declared just above, so its folder exists when this path is built.
  std::string path_ = env_.folder.File("fullroll-2026-05-01-195447.tif");
};

TEST_F(ServerFullRoll, LaysOutTheBigEndianFileAsSpecifiedForTwoWindows) {
  vendor_.Config().StripLength = 3001;
  vendor_.Config().StripHeight = 3;
  vendor_.Config().HeaderSize = 4096;
  Connect();
  // The flag set here must come back as the record's tailFirst below.
  SavePipeline::s_tailFirst = true;
  Write(3, 3001);

  const std::vector<uint8_t> bytes = ReadBytes(path_);
  // Pixel bytes: 3001 × 3 rows × 6 = 54018.
  const uint64_t d = 3001ull * 3 * 6;
  const uint64_t p = 8 + d;
  // The directory takes 2 bytes for the entry count, 17 entries of 12 bytes and 4 for the next
  // offset: 2 + 204 + 4 = 210, so the out-of-line values start at x.
  const uint64_t x = p + 210;
  // The description is read up to its NUL, and its length with the NUL is taken from the record
  // parsed and written out again.
  const std::string description = ScanRecord::Parse(std::string(
      reinterpret_cast<const char*>(bytes.data() + x + 24))).ToJson();
  const uint64_t nd = description.size() + 1;
  // Header, pixels, directory, the 24 bytes of the four three-SHORT arrays, the description, 16
  // bytes of software text and 20 of date.
  ASSERT_EQ(bytes.size(), d + 8 + 210 + 24 + nd + 16 + 20);
  // "MM" marks big-endian TIFF, followed by 42.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("MM\0*", 4));
  EXPECT_EQ(BE32(bytes, 4), p);
  EXPECT_EQ(BE16(bytes, p), 17);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // A SHORT value sits in the high half of the big-endian value field, so 3 rows read as 3u << 16.
  // The arrays for tags 258, 280, 281 and 339 point 6 bytes apart from x.
  const Entry expected[17] = {
      {256, 4, 1, 3001},          {257, 3, 1, 3u << 16},     {258, 3, 3, uint32_t(x)},
      {259, 3, 1, 1u << 16},      {262, 3, 1, 2u << 16},     {270, 2, uint32_t(nd), uint32_t(x + 24)},
      {273, 4, 1, 8},             {274, 3, 1, 1u << 16},     {277, 3, 1, 3u << 16},
      {278, 3, 1, 3u << 16},      {279, 4, 1, uint32_t(d)},  {280, 3, 3, uint32_t(x + 6)},
      {281, 3, 3, uint32_t(x + 12)}, {284, 3, 1, 1u << 16},  {305, 2, 16, uint32_t(x + 24 + nd)},
      {306, 2, 20, uint32_t(x + 24 + nd + 16)}, {339, 3, 3, uint32_t(x + 18)}};
  for (int i = 0; i < 17; ++i) {
    const uint64_t at = p + 2 + 12 * i;
    EXPECT_EQ(BE16(bytes, at), expected[i].tag) << i;
    EXPECT_EQ(BE16(bytes, at + 2), expected[i].type) << i;
    EXPECT_EQ(BE32(bytes, at + 4), expected[i].count) << i;
    EXPECT_EQ(BE32(bytes, at + 8), expected[i].value) << i;
  }
  // The next-directory offset at p + 2 + 17·12 = p + 206 is 0, so the file has one directory.
  EXPECT_EQ(BE32(bytes, p + 206), 0u);
  // In order: bits per sample 16, minimum 0, maximum 65535 and sample format 1, each given for
  // three channels.
  const uint16_t extra[12] = {16, 16, 16, 0, 0, 0, 65535, 65535, 65535, 1, 1, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(BE16(bytes, x + 2 * i), extra[i]) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + x + 24 + nd)), "NORVALE-DEVEREZ");
  // The software text is 15 characters plus its NUL, filling its 16 bytes.
  EXPECT_EQ(bytes.at(x + 24 + nd + 15), 0);
  const std::string dateTime(reinterpret_cast<const char*>(bytes.data() + x + 24 + nd + 16));
  // 19 characters, the TIFF DateTime form, before the closing NUL that ends the file.
  EXPECT_EQ(dateTime.size(), 19u);
  EXPECT_EQ(bytes.back(), 0);

  // The description: the full roll's record, the operator's text one byte per character.
  const ScanRecord record = ScanRecord::Parse(description);
  EXPECT_EQ(record.type, "fullroll");
  EXPECT_TRUE(record.tailFirst);
  EXPECT_FALSE(record.emulsionDown);
  EXPECT_EQ(record.iso, 400);
  EXPECT_EQ(record.film, "Portra");
  EXPECT_EQ(record.date, "2026:05:01 19:54:47");
  EXPECT_EQ(record.notes, "roll notes");

  // Pixels: the vendor's 14-bit sample times 4, in both windows.
  for (const auto& [px, py] : {std::pair{0, 0}, std::pair{2999, 2}, std::pair{3000, 1}, std::pair{1500, 1}}) {
    for (int c = 0; c < 3; ++c) {
      // The product is cast to 16 bits because sample × 4 can wrap, as the low-sixteen-bits test
      // shows.
      EXPECT_EQ(StoredSample(bytes, 3001, px, py, c), uint16_t(StandinSample(px, py, c) * 4)) << px << "," << py;
    }
  }

  // The windows: 3000 columns, then 1.
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Full roll tile"),
            (std::vector<std::string>{"[SAVE] Full roll tile 0/2: left=0 width=3000",
                                      "[SAVE] Full roll tile 1/2: left=3000 width=1"}));
  const std::vector<StandinCall> framings = vendor_.Journal().CallsOf("PutPictureFramingUserInfo");
  ASSERT_EQ(framings.size(), 2u);
  // The last column and row are inclusive: 0 + 3000 − 1 = 2999 and 3 − 1 = 2; the second window is
  // the single column 3000.
  EXPECT_EQ(framings[0].Args, (std::vector<int64_t>{0, 0, 0, 2999, 2}));
  EXPECT_EQ(framings[1].Args, (std::vector<int64_t>{0, 3000, 0, 3000, 2}));
  const std::vector<StandinCall> saves = vendor_.Journal().CallsOf("SaveToClientMemory");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].Args, (std::vector<int64_t>{0, 3200, 3000, 3, 0, 2, 0, 0}));
  EXPECT_EQ(saves[1].Args, (std::vector<int64_t>{0, 3200, 1, 3, 0, 2, 0, 0}));
  // The second lending's size grows with that window's 1 × 3 pixels at 8 bytes each, plus a fixed
  // amount.
  EXPECT_EQ(vendor_.Journal().CallsOf("ClientMemoryBufferAdd")[1].Args[1], 1 * 3 * 8 + 65552);
  ExpectEveryLendingTakenBack();
  // The byte count in the log is written with digit grouping.
  EXPECT_TRUE(env_.Logged("[SAVE] Wrote " + path_ + " (" + GroupedDecimal(bytes.size()) + " bytes)"));
}

TEST_F(ServerFullRoll, TextsAreOneBytePerCharacterAndAReprocessReadsThemBack) {
  vendor_.Config().StripLength = 10;
  vendor_.Config().StripHeight = 2;
  Connect();
  SavePipeline::s_tailFirst = true;
  Write(2, 10, "caf\xC3\xA9 \xE2\x82\xAC");  // U+00E9 stays one byte, U+20AC keeps its low byte 0xAC
  const std::vector<uint8_t> bytes = ReadBytes(path_);
  // 8 + 10·2·6 + 210 = 338.
  const uint64_t x = 8 + 10 * 2 * 6 + 210;
  const std::string description(reinterpret_cast<const char*>(bytes.data() + x + 24));
  EXPECT_NE(description.find("caf\xE9 \xAC"), std::string::npos);
  // A reprocess takes its flags back from this text as it was stored.
  const auto [tailFirst, emulsionDown] = SavePipeline::ParseDescription(description);
  EXPECT_TRUE(tailFirst);
  EXPECT_FALSE(emulsionDown);
}

TEST_F(ServerFullRoll, IndependentReadersAgree) {
  vendor_.Config().StripLength = 3001;
  vendor_.Config().StripHeight = 5;
  Connect();
  Write(5, 3001);
  const std::string dump = TiffTest::TiffDump(path_);
  EXPECT_NE(dump.find("Magic: 0x4d4d <big-endian> Version: 0x2a"), std::string::npos) << dump;
  // The directory follows the 8 + 90030 bytes of header and pixels.
  const uint64_t p = 8 + 3001ull * 5 * 6;
  EXPECT_NE(dump.find("Directory 0: offset " + std::to_string(p)), std::string::npos) << dump;
  EXPECT_NE(dump.find("StripOffsets (273) LONG (4) 1<8>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("StripByteCounts (279) LONG (4) 1<" + std::to_string(3001 * 5 * 6) + ">"), std::string::npos);
  const std::string info = TiffTest::TiffInfo(path_);
  EXPECT_NE(info.find("Image Width: 3001 Image Length: 5"), std::string::npos) << info;
  // Asks for row 4, column 3000 in the second window, and row 0, column 0.
  const nlohmann::json oracle = TiffTest::Oracle(path_, "--pixel 4,3000 --pixel 0,0");
  EXPECT_EQ(oracle["byteorder"], ">") << oracle.dump();
  EXPECT_EQ(oracle["pixels"][0], (nlohmann::json{StandinSample(3000, 4, 0) * 4, StandinSample(3000, 4, 1) * 4,
                                                 StandinSample(3000, 4, 2) * 4}))
      << oracle.dump();
  EXPECT_EQ(oracle["pixels"][1], (nlohmann::json{StandinSample(0, 0, 0) * 4, StandinSample(0, 0, 1) * 4,
                                                 StandinSample(0, 0, 2) * 4}));
}

TEST_F(ServerFullRoll, SamplesKeepTheLowSixteenBitsOfTimesFour) {
  vendor_.Config().StripLength = 4;
  vendor_.Config().StripHeight = 1;
  // One row of four columns, each with its own vendor value.
  vendor_.Config().Sample = [](int32_t column, int32_t, int32_t) -> uint16_t {
    const uint16_t values[] = {16383, 16384, 16385, 1};
    return values[column];
  };
  Connect();
  Write(1, 4);
  const std::vector<uint8_t> bytes = ReadBytes(path_);
  // The red channel's two bytes for each pixel, 6 bytes apart starting at 8.
  const std::vector<uint8_t> red = {bytes[8], bytes[9], bytes[14], bytes[15], bytes[20], bytes[21], bytes[26],
                                    bytes[27]};
  // The values times 4 are 65532 = 0xFFFC, 65536 which keeps 0, 65540 which keeps 4, and 4.
  EXPECT_EQ(red, (std::vector<uint8_t>{0xFF, 0xFC, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04}));
}

TEST_F(ServerFullRoll, AnEmptyStripIsHeaderDirectoryAndTextsOnly) {
  Connect();
  Write(40, 0);
  const std::vector<uint8_t> bytes = ReadBytes(path_);
  // With no pixels, the directory comes right after the header at offset 8, and the server is
  // never called.
  EXPECT_EQ(BE32(bytes, 4), 8u);
  EXPECT_EQ(BE16(bytes, 8), 17);
  EXPECT_TRUE(vendor_.Journal().Calls().empty());
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE] Full roll tile").empty());
}

TEST_F(ServerFullRoll, EveryCallRefusedStillGivesAWholeBlackFile) {
  vendor_.Config().StripLength = 6500;
  vendor_.Config().StripHeight = 2;
  vendor_.Config().Failures = {{"PutPictureFramingUserInfo", 0, kVendorFail},
                               {"ClientMemoryBufferAdd", 0, kVendorFail},
                               {"SaveToClientMemory", 0, kVendorFail}};
  Connect();
  Write(2, 6500);
  const std::vector<uint8_t> bytes = ReadBytes(path_);
  const uint64_t d = 6500ull * 2 * 6;
  // Even with every call refused, the directory and texts still follow the pixel area.
  EXPECT_GT(bytes.size(), d + 8 + 210);
  // 6500 columns make three windows, and all three stay zero.
  EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.begin() + 8 + d, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] PutPictureFramingUserInfo failed"),
            std::vector<std::string>(3, "[SAVE] PutPictureFramingUserInfo failed: 0x80004005, skipping tile"));
}

TEST_F(ServerFullRoll, TheProgramsExitStopsTheFetchAndLeavesNoFileUnderTheFullRollsName) {
  vendor_.Config().StripLength = 9001;
  vendor_.Config().StripHeight = 2;
  // The exit comes while the second window is being fetched: that window is finished, no further one is asked for.
  int lent = 0;
  // Runs while the server lends a block. The second lending sets the exit flag, so the second
  // window is finished and neither the third nor the fourth of 9001 = 3 · 3000 + 1 columns is
  // asked for.
  vendor_.Config().WhileLending = [&](const char* method) {
    if (std::string(method) == "ClientMemoryBufferAdd" && ++lent == 2) SavePipeline::s_exiting = 1;
  };
  Connect();
  try {
    Write(2, 9001);
    // Reached only when the write returned instead of throwing.
    ADD_FAILURE() << "a fetch cut short was reported whole";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "cut short by the program's exit after 2 of 4 windows; the part fetched "
                                         "stays in " + path_ + ".partial");
  }
  // The hook captures the local counter by reference, so it is cleared before the counter goes out
  // of scope.
  vendor_.Config().WhileLending = nullptr;
  EXPECT_FALSE(SaveTest::FileExists(path_));
  EXPECT_TRUE(SaveTest::FileExists(path_ + ".partial"));
  EXPECT_EQ(vendor_.Journal().CallsOf("SaveToClientMemory").size(), 2u);
  ExpectEveryLendingTakenBack();
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE] Wrote ").empty());
}

struct Refusal {
  const char* name;
  const char* method;
  std::string line;
};

class ServerFullRollRefusal : public ServerFullRoll, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ServerFullRollRefusal, LeavesOnlyThatWindowBlackAndTakesTheBlockBack) {
  vendor_.Config().StripLength = 6001;
  vendor_.Config().StripHeight = 2;
  // Refuses only the second call of the method. That call covers columns 3000 to 5999 of 6001 =
  // 3000 + 3000 + 1, so column 3100 is black while 100 and 6000 are not.
  vendor_.Config().Failures = {{GetParam().method, 2, static_cast<int32_t>(0x80070008)}};
  Connect();
  Write(2, 6001);
  const std::vector<uint8_t> bytes = ReadBytes(path_);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(StoredSample(bytes, 6001, 100, y, 1), uint16_t(StandinSample(100, y, 1) * 4));
    // The window whose call was refused stays zero.
    EXPECT_EQ(StoredSample(bytes, 6001, 3100, y, 1), 0);
    EXPECT_EQ(StoredSample(bytes, 6001, 6000, y, 2), uint16_t(StandinSample(6000, y, 2) * 4));
  }
  EXPECT_TRUE(env_.Logged(GetParam().line));
  ExpectEveryLendingTakenBack();
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, ServerFullRollRefusal,
    ::testing::Values(Refusal{"Framing", "PutPictureFramingUserInfo",
                              "[SAVE] PutPictureFramingUserInfo failed: 0x80070008, skipping tile"},
                      Refusal{"Lending", "ClientMemoryBufferAdd", "[SAVE] ClientMemoryBufferAdd failed: 0x80070008"},
                      Refusal{"Rendering", "SaveToClientMemory", "[SAVE] SaveToClientMemory failed: 0x80070008"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Lie {
  const char* name;
  StandinLie lie;
  // When false, the header's width or height is not read and the window stays black with one log
  // line; the bits-per-pixel lies are still copied.
  bool copied;  // the window's pixels reach the file
};

class ServerFullRollLie : public ServerFullRoll, public ::testing::WithParamInterface<Lie> {};

TEST_P(ServerFullRollLie, AHeaderBeyondTheBlockIsNeverReadAndOthersAreCopied) {
  vendor_.Config().StripLength = 200;
  vendor_.Config().StripHeight = 4;
  vendor_.Config().Lie = GetParam().lie;
  Connect();
  Write(4, 200);
  const std::vector<uint8_t> bytes = ReadBytes(path_);
  // All 200 columns are one window, so column 150 of the last row shows whether it was copied.
  const uint16_t expected = GetParam().copied ? uint16_t(StandinSample(150, 3, 0) * 4) : 0;
  EXPECT_EQ(StoredSample(bytes, 200, 150, 3, 0), expected);
  EXPECT_EQ(env_.LinesStartingWith("[SAVE] Full roll tile 0/1: buffer header").size(), GetParam().copied ? 0u : 1u);
  ExpectEveryLendingTakenBack();
}

INSTANTIATE_TEST_SUITE_P(Lies, ServerFullRollLie,
                         ::testing::Values(Lie{"WidthBeyondTheBlock", StandinLie::WidthBeyond, false},
                                           Lie{"HeightBeyondTheBlock", StandinLie::HeightBeyond, false},
                                           Lie{"BitsPerPixel0", StandinLie::Bpp0, true},
                                           Lie{"BitsPerPixel16", StandinLie::Bpp16, true},
                                           Lie{"BitsPerPixel96", StandinLie::Bpp96, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerFullRoll, ANarrowerWindowFillsOnlyItsColumnsReadWithItsOwnStride) {
  vendor_.Config().StripLength = 3000;
  vendor_.Config().StripHeight = 3;
  // The server gives at most 2000 columns for a window of 3000. Column 1999 of row 2 comes out
  // right only if rows are stepped by the window's 2000 columns and not by 3000; columns from 2000
  // on stay black.
  vendor_.Config().MaxColumns = 2000;
  Connect();
  Write(3, 3000);
  const std::vector<uint8_t> bytes = ReadBytes(path_);
  EXPECT_EQ(StoredSample(bytes, 3000, 1999, 2, 2), uint16_t(StandinSample(1999, 2, 2) * 4));
  EXPECT_EQ(StoredSample(bytes, 3000, 0, 1, 0), uint16_t(StandinSample(0, 1, 0) * 4));
  EXPECT_EQ(StoredSample(bytes, 3000, 2000, 2, 2), 0);
}

TEST_F(ServerFullRoll, WithoutAContextNothingIsWrittenOrLogged) {
  SavePipeline::WriteFullRollTiff(std::nullopt, 40, 6000, path_, "", "", "");
  // A default ComContext is treated like no context: no file and no log line.
  SavePipeline::WriteFullRollTiff(ComContext{}, 40, 6000, path_, "", "", "");
  EXPECT_FALSE(SaveTest::FileExists(path_));
  EXPECT_TRUE(env_.LinesStartingWith("[SAVE]").empty());
}

TEST_F(ServerFullRoll, AStripAClassicFileCannotHoldIsRefusedBeforeAnyFileExists) {
  Connect();
  // The largest length the server can report, without rows: nothing to fetch, and no rounding that overflows.
  for (const auto& [height, length] : {std::pair{65536, 10}, std::pair{2000, 400000}, std::pair{-1, 10},
                                       std::pair{0, 1}, std::pair{0, std::numeric_limits<int32_t>::max()},
                                       std::pair{1, std::numeric_limits<int32_t>::max()}}) {
    EXPECT_THROW(Write(height, length), std::runtime_error) << height << "x" << length;
  }
  EXPECT_FALSE(SaveTest::FileExists(path_));
  // Every case is refused before the server is called at all.
  EXPECT_TRUE(vendor_.Journal().Calls().empty());
}

TEST_F(ServerFullRoll, AFileThatCannotBeCreatedThrows) {
  Connect();
  // The folder "missing" does not exist, so the file cannot be opened.
  EXPECT_THROW(SavePipeline::WriteFullRollTiff(context_, 2, 10, env_.folder.File("missing") + "/x.tif", "", "", ""),
               std::runtime_error);
}

}  // namespace
