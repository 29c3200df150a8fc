// The header parse shared by both strip sources: what it accepts and, with which message, what it refuses.
#include "imaging/tiff_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "imaging/scan_order_strip_source.h"
#include "imaging/tiff_strip_source.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tiff_fixture.h"

namespace FrameDetectTest {

using namespace TestSupport;
namespace {

using FrameDetect::ScanOrderStripSource;
using FrameDetect::TiffStripSource;

// One way a file must be refused: a change to the builder before Build, a change to the finished
// bytes, or both, and the exact message that both sources must throw.
struct RefusalCase {
  const char* name;
  std::function<void(TiffBuilder&)> prepare;                  // before Build
  std::function<void(std::vector<uint8_t>&, TiffBuilder&)> damage;  // after Build
  std::string message;  // "<path>" stands for the file's path
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TiffRefusal : public testing::TestWithParam<RefusalCase> {};

// Returns the message of a std::runtime_error thrown by construct, or "accepted" when nothing is
// thrown; an exception of any other type leaves the test.
std::string ConstructionError(const std::function<void()>& construct) {
  try {
    construct();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "accepted";
}

// Writes value little-endian at byte offset at; the cases use it at offset 4, where a classic TIFF
// header keeps its first directory offset.
void PutU32LE(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

TEST_P(TiffRefusal, BothSourcesRefuseWithTheMessage) {
  const RefusalCase& refusal = GetParam();
  TempFolder folder("tiff-refusal");
  // 12 wide, 30 long, 3 samples: the dimensions that the ZeroWidth and ZeroLength messages show.
  TiffBuilder builder(12, 30, 3);
  if (refusal.prepare) refusal.prepare(builder);
  std::vector<uint8_t> bytes = builder.Build();
  if (refusal.damage) refusal.damage(bytes, builder);
  const std::string path = folder.File("bad.tif");
  WriteFile(path, bytes);

  std::string expected = refusal.message;
  // Only the first "<path>" is replaced; 6 is its length.
  if (const size_t at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, path);
  // Both sources share the header parse, so each must give the same message for the same file.
  EXPECT_EQ(ConstructionError([&] { TiffStripSource source(path); }), expected);
  EXPECT_EQ(ConstructionError([&] { ScanOrderStripSource source(path); }), expected);
}

// Tags used: 256 ImageWidth, 257 ImageLength, 258 BitsPerSample, 259 Compression, 273
// StripOffsets, 277 SamplesPerPixel, 279 StripByteCounts, 284 PlanarConfiguration. Messages
// without <path> name the bad value instead. A removed ImageLength reads as 0. DirectoryCutShort
// keeps only the entry count and three 12-byte entries. PixelDataCutShort puts the directory first
// so that cutting 2 bytes shortens the pixels, not the directory. Type 5 is the TIFF RATIONAL
// type.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TiffRefusal,
    testing::Values(
        RefusalCase{"EmptyFile", nullptr, [](auto& b, auto&) { b.clear(); }, "Not a TIFF file: <path>"},
        RefusalCase{"OtherFormat", nullptr, [](auto& b, auto&) { b.assign({'G', 'I', 'F', '8', '9', 'a', 0, 0}); },
                    "Not a TIFF file: <path>"},
        RefusalCase{"WrongMagic", nullptr, [](auto& b, auto&) { b[2] = 41; }, "Bad TIFF magic: 41"},
        RefusalCase{"UnfinishedRoll", nullptr, [](auto& b, auto&) { PutU32LE(b, 4, 0); },
                    "Unfinished TIFF (no image directory): <path>"},
        RefusalCase{"DirectoryPastTheEnd", nullptr,
                    [](auto& b, auto&) { PutU32LE(b, 4, static_cast<uint32_t>(b.size() + 100)); },
                    "TIFF directory out of range: <path>"},
        RefusalCase{"DirectoryCutShort", nullptr,
                    [](auto& b, auto& builder) { b.resize(static_cast<size_t>(builder.DirectoryOffset()) + 2 + 12 * 3); },
                    "TIFF directory out of range: <path>"},
        RefusalCase{"ZeroWidth", [](TiffBuilder& t) { t.Set({256, kShort, {0}, "", -1}); }, nullptr,
                    "TIFF has zero dimensions: 0x30"},
        RefusalCase{"ZeroLength", [](TiffBuilder& t) { t.Remove(257); }, nullptr, "TIFF has zero dimensions: 12x0"},
        RefusalCase{"Compressed", [](TiffBuilder& t) { t.Set({259, kShort, {8}, "", -1}); }, nullptr,
                    "Unsupported TIFF compression 8: <path>"},
        RefusalCase{"EightBit", [](TiffBuilder& t) { t.Set({258, kShort, {8, 8, 8}, "", -1}); }, nullptr,
                    "Unsupported TIFF bits per sample 8: <path>"},
        RefusalCase{"OneSamplePerPixel", [](TiffBuilder& t) { t.Set({277, kShort, {1}, "", -1}); }, nullptr,
                    "Unsupported TIFF samples per pixel 1: <path>"},
        RefusalCase{"StripsApart",
                    [](TiffBuilder& t) {
                      // Two strips of 15 lines, each 12 x 6 x 15 = 1080 bytes at three 16-bit
                      // samples per pixel; the second starts at 1098, 2 bytes after the first ends
                      // at 1096.
                      t.Set({273, kLong, {16, 16 + 12 * 6 * 15 + 2}, "", -1});
                      t.Set({279, kLong, {12 * 6 * 15, 12 * 6 * 15}, "", -1});
                    },
                    nullptr, "Unsupported TIFF strip layout (strips not contiguous): <path>"},
        RefusalCase{"StripsWithoutByteCounts",
                    [](TiffBuilder& t) {
                      // Offsets without counts cannot show that the strips touch, so the layout is
                      // refused.
                      t.Set({273, kLong, {16, 16 + 12 * 6 * 15}, "", -1});
                      t.Remove(279);
                    },
                    nullptr, "Unsupported TIFF strip layout (no strip byte counts): <path>"},
        RefusalCase{"PixelDataCutShort", [](TiffBuilder& t) { t.directoryFirst = true; },
                    [](auto& b, auto&) { b.resize(b.size() - 2); }, "TIFF shorter than its pixel data: <path>"},
        // Read as noise before: each of these now names what is wrong.
        RefusalCase{"PlanarConfigurationThree", [](TiffBuilder& t) { t.Set({284, kShort, {3}, "", -1}); }, nullptr,
                    "Unsupported TIFF planar configuration 3: <path>"},
        RefusalCase{"NoStripOffsets",
                    [](TiffBuilder& t) {
                      t.compactHeader = true;  // pixels at 8, where a reader guessing without the tag would look
                      t.Remove(273);
                      t.Remove(279);
                    },
                    nullptr, "TIFF has no strip offsets: <path>"},
        RefusalCase{"StripOffsetsIntoTheHeader", [](TiffBuilder& t) { t.Set({273, kLong, {4}, "", -1}); }, nullptr,
                    "TIFF strip offsets point into the header: <path>"},
        RefusalCase{"BigTiffStripOffsetsIntoTheHeader",
                    [](TiffBuilder& t) {
                      // A BigTIFF header is 16 bytes, so offset 8, which is past the header in a
                      // classic file, lies inside it.
                      t.bigTiff = true;
                      t.Set({273, kLong8, {8}, "", -1});
                    },
                    nullptr, "TIFF strip offsets point into the header: <path>"},
        RefusalCase{"RationalImageLength", [](TiffBuilder& t) { t.Set({257, kRational, {30, 1}, "", 1}); }, nullptr,
                    "Unsupported TIFF ImageLength type 5: <path>"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

class HeaderFile : public testing::Test {
 protected:
  // Each call writes a new file (h0.tif, h1.tif, ...), so a test can build several files and keep
  // each one while a source reads it.
  std::string Write(TiffBuilder& builder) {
    const std::string path = folder_.File("h" + std::to_string(serial_++) + ".tif");
    WriteFile(path, builder.Build());
    return path;
  }
  TempFolder folder_{"tiff-header"};
  int serial_ = 0;
};

TEST_F(HeaderFile, BigEndianShortWidthReadsTheRightWidth) {
  TiffBuilder builder(300, 20, 3);
  builder.bigEndian = true;
  // A SHORT sits in the first two bytes of the 4-byte value field; in big-endian order those are
  // the high bytes of a 32-bit read, so 300 read as a LONG would come out as 300 << 16.
  builder.Set({256, kShort, {300}, "", -1});
  const TiffStripSource source(Write(builder));
  EXPECT_EQ(source.Width(), 300);
  EXPECT_EQ(source.Height(), 20);
  // A LONG SamplesPerPixel in a big-endian file: the value, not the upper half of the field.
  TiffBuilder rgbi(300, 20, 4);
  rgbi.bigEndian = true;
  rgbi.Set({277, kLong, {4}, "", -1});
  EXPECT_EQ(TiffStripSource(Write(rgbi)).SamplesPerPixel, 4);
}

TEST_F(HeaderFile, DescriptionTexts) {
  struct Case {
    std::string stored;
    std::string read;
  };
  const std::string longText(5000, 'x');
  for (const Case& c : {Case{"abc", "abc"},                       // four bytes with its NUL: inside the entry
                        Case{"abcdefgh", "abcdefgh"},              // behind the entry
                        Case{std::string("ab\0\0", 4), "ab"},      // trailing NULs dropped
                        Case{"caf\xC3\xA9", "caf??"},              // bytes above 0x7F become "?"
                        Case{longText + "END", longText + "END"}}) {  // whole, past the first 1024 bytes
    TiffBuilder builder(8, 4, 3);
    builder.description = c.stored;
    // Each source reads its own file from Write, and both must decode the text the same way.
    EXPECT_EQ(TiffStripSource(Write(builder)).ImageDescription, c.read);
    EXPECT_EQ(ScanOrderStripSource(Write(builder)).ImageDescription, c.read);
  }
  TiffBuilder none(8, 4, 3);
  // Without a description tag the text is empty rather than an error.
  EXPECT_EQ(TiffStripSource(Write(none)).ImageDescription, "");
}

#ifndef _WIN32
// A pipe named as the roll is refused at once: opening it for reading must not wait for a writer.
TEST_F(HeaderFile, APipeIsRefusedWithoutBlocking) {
  const std::string path = folder_.File("roll.tif");
  // Makes a named pipe at the roll's path, with access for the owner only.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Anything that is not a regular file is refused, with the path and the reason in the message.
  EXPECT_EQ(ConstructionError([&] { TiffStripSource source(path); }), "Cannot open file: " + path + " (not a regular file)");
}
#endif

TEST_F(HeaderFile, MissingFileNamesThePath) {
  const std::string path = folder_.File("absent.tif");
  const std::string message = ConstructionError([&] { TiffStripSource source(path); });
  // Only the start of the message is fixed; rfind at position 0 tests it as a prefix.
  EXPECT_EQ(message.rfind("Cannot open file: " + path, 0), 0u) << message;
}

}  // namespace
}  // namespace FrameDetectTest
