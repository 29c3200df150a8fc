/*
 * Tests the JPEG writer: 16-bit encodes with mirroring and a row stride, the EXIF segment that
 * InjectExif places after the start marker, and the runtime_error each failure raises. Files are
 * read back byte by byte and decoded with jpegli's own decoder, which reports errors through a
 * setjmp/longjmp exit, so these checks run in every tree. Outside Windows, djpeg and exiftool,
 * when installed, read the files independently. The last tests pass several encodes through one
 * JpegEncoderMemory and check that its reused and outgrown blocks give the bytes of fresh encodes,
 * and how Take picks a block.
 */
#include "output/jpeg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "lib/jpegli/decode.h"
#include "tests/imaging/planar_image.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Writes the bytes exactly as given, replacing any earlier file; used to set up the reject cases.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reads a big-endian 16-bit value. Casting to uint8_t first keeps a negative char from
// sign-extending, so bytes FF E1 give 65505.
unsigned U16BE(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]);
}

// Joins two big-endian halves, so bytes 00 00 01 2A give 298.
uint32_t U32BE(const std::string& bytes, size_t at) { return U16BE(bytes, at) << 16 | U16BE(bytes, at + 2); }

// Interleaved 16-bit RGB decoded by jpegli's own decoder (available in every tree, also under Wine).
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint16_t> rgb;
  // Returns sample c of pixel (x, y) from rows of width * 3 interleaved samples.
  uint16_t at(int x, int y, int c) const { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c]; }
};

// manager must come first: the decoder's err pointer points at it, and LeaveDecoder casts that
// pointer back to the whole struct.
struct DecoderError {
  jpeg_error_mgr manager;
  std::jmp_buf exit;
};

// Replaces the default error exit, which would end the process, with a jump back to Decode16's
// setjmp.
[[noreturn]] void LeaveDecoder(j_common_ptr info) {
  std::longjmp(reinterpret_cast<DecoderError*>(info->err)->exit, 1);
}

bool Decode16(const std::string& jpeg, Decoded* out) {
  jpeg_decompress_struct info;
  DecoderError error;
  info.err = jpegli_std_error(&error.manager);
  error.manager.error_exit = LeaveDecoder;
  // setjmp returns 0 on the first pass. After a decoder error it returns 1 here, the decompressor
  // is destroyed and Decode16 returns false.
  if (setjmp(error.exit)) {
    jpegli_destroy_decompress(&info);
    return false;
  }
  jpegli_create_decompress(&info);
  jpegli_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpegli_read_header(&info, TRUE);
  // Asks for RGB output as native-endian 16-bit samples, so the values compare directly with the
  // 16-bit source.
  info.out_color_space = JCS_RGB;
  jpegli_set_output_format(&info, JPEGLI_TYPE_UINT16, JPEGLI_NATIVE_ENDIAN);
  jpegli_start_decompress(&info);
  out->width = static_cast<int>(info.output_width);
  out->height = static_cast<int>(info.output_height);
  out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
  while (info.output_scanline < info.output_height) {
    // Decodes each scanline straight into its place in rgb; the cast only changes the pointer type
    // the decoder takes.
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&out->rgb[static_cast<size_t>(info.output_scanline) * out->width * 3]);
    jpegli_read_scanlines(&info, &row, 1);
  }
  jpegli_finish_decompress(&info);
  jpegli_destroy_decompress(&info);
  return true;
}

class JpegWriterTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.File(name); }

  // A small frame written with the writer, as the save pipeline does.
  std::string SmallJpeg(const std::string& name) {
    // A 24 by 16 scene, written with no flips, quality 97 and stride 0.
    const PlanarImage image = MakeSceneImage(24, 16, 0, 65535, 2);
    const std::string path = Path(name);
    JpegWriter::WriteJpeg16(path, image.samples.data(), 24, 16, false, 97, false, 0);
    return path;
  }

  TestSupport::TempFolder folder_;
};

// The 300-character description makes the segment large enough for the layout test to work out its
// size by hand.
ImageMetadata ExampleMetadata() {
  return ImageMetadata{std::string(300, 'd'), "Pakon", "F135+ Plus1", "NORVALE-DEVEREZ 2026", "2026:05:01 19:54:47"};
}

TEST_F(JpegWriterTest, ExifSegmentLayout) {
  const std::string path = SmallJpeg("layout.jpg");
  const std::string before = ReadFileBytes(PathFromUtf8(path));
  JpegWriter::InjectExif(path, ExampleMetadata());
  const std::string after = ReadFileBytes(PathFromUtf8(path));

  // The file grows by 444 bytes: 2 for the segment marker plus the 442 its length field counts.
  ASSERT_EQ(after.size(), before.size() + 444);
  EXPECT_EQ(after.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(after.substr(2, 2), "\xFF\xE1");
  EXPECT_EQ(U16BE(after, 4), 442u);  // 82 + T, T = 301 + 6 + 12 + 21 + 20 = 360
  EXPECT_EQ(after.substr(6, 6), std::string("Exif\0\0", 6));
  // The TIFF header starts after the start marker, the segment marker, the length and the 6-byte
  // Exif id, so at offset 12. Every offset inside the segment counts from here.
  const size_t tiff = 12;
  // Big-endian byte order "MM", magic number 42, the first IFD at offset 8, and five entries.
  EXPECT_EQ(after.substr(tiff, 2), "MM");
  EXPECT_EQ(U16BE(after, tiff + 2), 42u);
  EXPECT_EQ(U32BE(after, tiff + 4), 8u);
  EXPECT_EQ(U16BE(after, tiff + 8), 5u);
  // Each entry gives a tag, the text length with its terminator, and an offset from the TIFF
  // header. The texts start at 74: 8 for the header, 2 for the count, 5 entries of 12 bytes and 4
  // for the next-IFD link. The 301-byte description at 74 puts the 6-byte make at 375.
  const std::array<std::array<uint32_t, 3>, 5> entries{
      {{270, 301, 74}, {271, 6, 375}, {272, 12, 381}, {305, 21, 393}, {306, 20, 414}}};
  const ImageMetadata meta = ExampleMetadata();
  const std::array<std::string, 5> texts{meta.ImageDescription, meta.Make, meta.Model, meta.Software, meta.DateTime};
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t entry = tiff + 10 + 12 * i;
    EXPECT_EQ(U16BE(after, entry), entries[i][0]);
    // Type 2 is TIFF's ASCII type.
    EXPECT_EQ(U16BE(after, entry + 2), 2u);
    EXPECT_EQ(U32BE(after, entry + 4), entries[i][1]);
    EXPECT_EQ(U32BE(after, entry + 8), entries[i][2]);
    EXPECT_EQ(after.substr(tiff + entries[i][2], entries[i][1]), texts[i] + '\0') << "tag " << entries[i][0];
  }
  EXPECT_EQ(U32BE(after, tiff + 70), 0u);  // no next IFD
  // Everything after the new segment is the old file from byte 2 on: 2 + 444 = 446.
  EXPECT_EQ(after.substr(446), before.substr(2));
}

TEST_F(JpegWriterTest, ShortTextsStandInTheirEntries) {
  const std::string path = SmallJpeg("short.jpg");
  // A text of four bytes or fewer, counting its terminator, sits in the entry's offset field, zero
  // padded. Only "F135" and "Norvale" need the text area, 5 + 8 bytes starting at 74 and 79.
  JpegWriter::InjectExif(path, ImageMetadata{"", "Ab", "F135", "Norvale", "x"});
  const std::string bytes = ReadFileBytes(PathFromUtf8(path));
  EXPECT_EQ(U16BE(bytes, 4), 82u + 5u + 8u);  // "F135\0" and "Norvale\0" need the text area
  // Even the empty description counts one byte, its terminator.
  EXPECT_EQ(U32BE(bytes, 12 + 10 + 4), 1u);
  EXPECT_EQ(bytes.substr(12 + 10 + 8, 4), std::string("\0\0\0\0", 4));  // empty description
  EXPECT_EQ(bytes.substr(12 + 22 + 8, 4), std::string("Ab\0\0", 4));
  EXPECT_EQ(U32BE(bytes, 12 + 34 + 4), 5u);
  EXPECT_EQ(U32BE(bytes, 12 + 34 + 8), 74u);
  EXPECT_EQ(U32BE(bytes, 12 + 46 + 8), 79u);
  EXPECT_EQ(bytes.substr(12 + 58 + 8, 4), std::string("x\0\0\0", 4));
}

// Each injection goes right after the start marker, so the newer segment comes first and the older
// one follows it.
TEST_F(JpegWriterTest, SecondInjectionGoesInFront) {
  const std::string path = SmallJpeg("twice.jpg");
  JpegWriter::InjectExif(path, ImageMetadata{"first", "M", "M", "S", "D"});
  JpegWriter::InjectExif(path, ImageMetadata{"second", "M", "M", "S", "D"});
  const std::string bytes = ReadFileBytes(PathFromUtf8(path));
  const size_t first = bytes.find("first");
  const size_t second = bytes.find("second");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(second, first);
  EXPECT_EQ(bytes.substr(2, 2), "\xFF\xE1");
  // The length counts itself but not the marker, so the next segment starts at 2 + 2 + length.
  EXPECT_EQ(bytes.substr(2 + 2 + U16BE(bytes, 4), 2), "\xFF\xE1");
}

// When exists is false, no file is written. descriptionLength sets the description's size, and
// message is the error text that comes before the path.
struct RejectCase {
  const char* name;
  std::string content;  // file content, or empty name for a missing file
  bool exists;
  size_t descriptionLength;
  const char* message;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class InjectRejects : public JpegWriterTest, public testing::WithParamInterface<RejectCase> {};

// Each case must throw runtime_error with message followed by the path, and leave the file, or its
// absence, as it was.
TEST_P(InjectRejects, LeavesTheFileAsItWas) {
  const RejectCase& c = GetParam();
  const std::string path = Path("reject.jpg");
  if (c.exists) WriteBytes(path, c.content);
  ImageMetadata meta = ExampleMetadata();
  meta.ImageDescription.assign(c.descriptionLength, 'n');
  try {
    JpegWriter::InjectExif(path, meta);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), c.message + path);
  }
  EXPECT_EQ(fs::exists(PathFromUtf8(path)), c.exists);
  if (c.exists) {
    EXPECT_EQ(ReadFileBytes(PathFromUtf8(path)), c.content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InjectRejects,
    testing::Values(RejectCase{"OneByte", "\xFF", true, 10, "Not a JPEG file: "},
                    RejectCase{"Empty", "", true, 10, "Not a JPEG file: "},
                    RejectCase{"NotAJpeg", std::string("II*\0\x08\0\0\0", 8), true, 10, "Not a JPEG file: "},
                    RejectCase{"Missing", "", false, 10, "Cannot read JPEG file: "},
                    // 82 + 65395 + 6 + 12 + 21 + 20 = 65536: one byte of description too many for the segment
                    RejectCase{"TextsTooLongForOneSegment", "\xFF\xD8\xFF\xD9", true, 65394,
                               "EXIF segment too long: 65536 bytes, at most 65535: "}),
    [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

// 65393 description bytes plus a terminator make a segment length of exactly 65535, the most a
// 16-bit length field holds. The reject case one byte longer fails.
TEST_F(JpegWriterTest, LongestSegmentThatFitsIsWritten) {
  const std::string path = SmallJpeg("longest.jpg");
  ImageMetadata meta = ExampleMetadata();
  meta.ImageDescription.assign(65393, 'n');
  JpegWriter::InjectExif(path, meta);
  EXPECT_EQ(U16BE(ReadFileBytes(PathFromUtf8(path)), 4), 65535u);
}

struct ExifTextCase {
  const char* name;
  std::string utf8;
  std::string bytes;
};

void PrintTo(const ExifTextCase& c, std::ostream* os) { *os << c.name; }

class ExifText : public testing::TestWithParam<ExifTextCase> {};

// Keeps the low byte of each UTF-16 code unit and ends with a terminator: U+00E9 stays 0xE9, and
// U+20AC becomes 0xAC.
TEST_P(ExifText, LowByteOfEachUtf16CodeUnit) {
  EXPECT_EQ(JpegWriter::ToExifAscii(GetParam().utf8), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExifText,
    testing::Values(ExifTextCase{"Ascii", "Pakon F135", std::string("Pakon F135\0", 11)},
                    ExifTextCase{"Empty", "", std::string("\0", 1)},
                    ExifTextCase{"Latin1Kept", "caf\xC3\xA9", std::string("caf\xE9\0", 5)},
                    ExifTextCase{"EuroLowByte", "\xE2\x82\xAC", std::string("\xAC\0", 2)},
                    // U+1F600 is the pair D83D DE00: one byte per code unit
                    ExifTextCase{"SurrogatePair", "\xF0\x9F\x98\x80", std::string("\x3D\x00\x00", 3)},
                    ExifTextCase{"BrokenUtf8", "a\xC3", std::string("a\xFD\0", 3)}),
    [](const testing::TestParamInfo<ExifTextCase>& info) { return std::string(info.param.name); });

TEST(BigEndianWriters, MostSignificantByteFirst) {
  std::ostringstream out;
  JpegWriter::WriteU16BE(out, 0x1234);
  JpegWriter::WriteU32BE(out, 0x89ABCDEF);
  EXPECT_EQ(out.str(), "\x12\x34\x89\xAB\xCD\xEF");
}

// Four flat quadrants of a window inside a wider buffer; each mirror must move them to the right corners.
struct FlipCase {
  const char* name;
  bool flipVertical, flipHorizontal;
  std::array<int, 4> quadrantAt;  // source quadrant seen at top-left, top-right, bottom-left, bottom-right
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class JpegFlips : public JpegWriterTest, public testing::WithParamInterface<FlipCase> {};

TEST_P(JpegFlips, MirrorsTheWindow) {
  const FlipCase& c = GetParam();
  // The 32-wide window sits in rows of 40 samples, and columns 32 to 39 are zero, so reading past
  // the window would darken the right-hand corners.
  const int width = 32, height = 32, stride = 40;
  const std::array<std::array<uint16_t, 3>, 4> colours{
      {{60000, 8000, 8000}, {8000, 60000, 8000}, {8000, 8000, 60000}, {40000, 40000, 40000}}};
  PlanarImage buffer(stride, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < stride; ++x) {
      // Quadrant 0 is the window's top-left, 1 top-right, 2 bottom-left and 3 bottom-right.
      const int quadrant = (y >= 16) * 2 + (x >= 16);
      for (int ch = 0; ch < 3; ++ch) buffer.at(ch, x, y) = x < width ? colours[quadrant][ch] : 0;
    }
  }
  const std::string path = Path("flips.jpg");
  JpegWriter::WriteJpeg16(path, buffer.samples.data(), width, height, c.flipVertical, 97, c.flipHorizontal, stride);
  Decoded decoded;
  ASSERT_TRUE(Decode16(ReadFileBytes(PathFromUtf8(path)), &decoded));
  ASSERT_EQ(decoded.width, width);
  ASSERT_EQ(decoded.height, height);
  // Samples each quadrant 8 pixels inside its edges, away from the colour borders, and allows an
  // error of 1500 out of 65535.
  const std::array<std::pair<int, int>, 4> centres{{{8, 8}, {24, 8}, {8, 24}, {24, 24}}};
  for (int corner = 0; corner < 4; ++corner) {
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(decoded.at(centres[corner].first, centres[corner].second, ch), colours[c.quadrantAt[corner]][ch],
                  1500)
          << "corner " << corner << " channel " << ch;
    }
  }
}

// Vertical swaps top and bottom, so the top-left shows quadrant 2. Both together turn the image
// half way round.
INSTANTIATE_TEST_SUITE_P(Cases, JpegFlips,
                         testing::Values(FlipCase{"None", false, false, {0, 1, 2, 3}},
                                         FlipCase{"Vertical", true, false, {2, 3, 0, 1}},
                                         FlipCase{"Horizontal", false, true, {1, 0, 3, 2}},
                                         FlipCase{"Both", true, true, {3, 2, 1, 0}}),
                         [](const testing::TestParamInfo<FlipCase>& info) { return std::string(info.param.name); });

TEST_F(JpegWriterTest, MissingFolderCannotBeOpened) {
  // The folder is never created, so opening the file fails and the message carries the full path.
  const std::string path = Path("no such folder/positive_01.jpg");
  const PlanarImage image(8, 8);
  try {
    JpegWriter::WriteJpeg16(path, image.samples.data(), 8, 8, false, 97, false, 0);
    FAIL() << "wrote into a missing folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "jpegli: cannot open file '" + path + "'");
  }
}

TEST_F(JpegWriterTest, EncoderErrorIsReportedAndTheProcessGoesOn) {
  // An empty image makes the encoder raise its error through the error exit.
  const PlanarImage image(8, 8);
  // Three rounds check that each failure leaves the encoder able to raise the same error again.
  // The width of 0 is what triggers it.
  for (int round = 0; round < 3; ++round) {
    try {
      JpegWriter::WriteJpeg16(Path("empty.jpg"), image.samples.data(), 0, 8, false, 97, false, 0);
      FAIL() << "encoded an empty image";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "jpegli_encode_16bit failed: -2");
    }
  }
  // The encoder is still usable afterwards.
  EXPECT_NO_THROW(SmallJpeg("after.jpg"));
}

#ifndef _WIN32
TEST_F(JpegWriterTest, FullDiskIsAFailureNotASuccess) {
  // /dev/full opens but fails every write, so the failed write must come back as an error rather
  // than as a success.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const PlanarImage image = MakeSceneImage(64, 64, 0, 65535, 4);
  try {
    JpegWriter::WriteJpeg16("/dev/full", image.samples.data(), 64, 64, false, 97, false, 0);
    FAIL() << "reported success";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "jpegli_encode_16bit failed: -2");
  }
}
#endif

#ifndef _WIN32
// Independent readers of the written files: libjpeg-turbo's djpeg and exiftool.

std::string RunTool(const std::string& command) {
  std::string output;
  // Merges stderr into the output. If the command cannot be started, the output stays empty.
  if (std::FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    pclose(pipe);
  }
  return output;
}

// command -v prints the tool's path when it is installed and nothing otherwise.
bool HaveTool(const char* name) { return !RunTool(std::string("command -v ") + name).empty(); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Smooth shapes, edges and mild noise: what a positive frame looks like to the encoder.
PlanarImage NaturalImage(int width, int height) {
  PlanarImage image(width, height);
  std::mt19937 random(5);
  std::uniform_int_distribution<int> noise(-300, 300);
  // Adds noise in -300..300 and clamps to the 16-bit range. The fixed seed 5 gives the same image
  // on every run.
  auto sample = [&](double v) { return static_cast<uint16_t>(std::clamp(v + noise(random), 0.0, 65535.0)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A smooth wave plus a 40-pixel checker of 8000 gives both gradients and hard edges. Red is
      // 1.2 times the base, and blue 0.7 times it plus a wave of its own.
      const double base = 30000 + 15000 * std::sin(x / 19.0) * std::cos(y / 27.0) + 8000 * ((x / 40 + y / 40) % 2);
      image.at(0, x, y) = sample(base * 1.2);
      image.at(1, x, y) = sample(base);
      image.at(2, x, y) = sample(base * 0.7 + 5000 * std::sin(y / 13.0));
    }
  }
  return image;
}

// PSNR in dB of an 8-bit binary PPM against the high bytes of the source.
double PpmPsnr(const std::string& ppm, PlanarImage& source) {
  std::istringstream header(ppm);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  header >> magic >> width >> height >> maxValue;
  // Pixel data begins one byte past the header's last number, after the single whitespace byte
  // that ends the header.
  const size_t pixels = static_cast<size_t>(header.tellg()) + 1;
  // Returns 0 dB on any header mismatch, which fails the test's lower bound.
  if (magic != "P6" || width != source.width || height != source.height || maxValue != 255) return 0;
  double squares = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Compares each 8-bit sample with the top byte of the 16-bit source; for example, 30000 >>
        // 8 is 117.
        const double d = static_cast<uint8_t>(ppm[pixels + (static_cast<size_t>(y) * width + x) * 3 + c]) -
                         (source.at(c, x, y) >> 8);
        squares += d * d;
      }
    }
  }
  // PSNR is 10 * log10(255² / mean squared error), averaged over all width * height * 3 samples.
  return 10 * std::log10(255.0 * 255.0 / (squares / (3.0 * width * height)));
}

class JpegOracle : public JpegWriterTest {
 protected:
  void SetUp() override {
    // Skips the whole test when either tool is missing.
    if (!HaveTool("djpeg") || !HaveTool("exiftool")) GTEST_SKIP() << "djpeg or exiftool missing";
    JpegWriterTest::SetUp();
  }
};

TEST_F(JpegOracle, DjpegSeesExifFirstBaselineTablesProgressiveFrameAndTheImage) {
  PlanarImage image = NaturalImage(300, 200);
  const std::string path = Path("frame.jpg");
  JpegWriter::WriteJpeg16(path, image.samples.data(), 300, 200, false, 97, false, 0);
  JpegWriter::InjectExif(path, ExampleMetadata());
  const std::string ppm = Path("frame.ppm");
  std::vector<std::string> markers;
  const std::string verbose = RunTool("djpeg -verbose -verbose -ppm -outfile '" + ppm + "' '" + path + "'");
  for (const std::string& line : Lines(verbose)) {
    // Unindented lines are kept as markers, and indented lines are dropped.
    if (!line.empty() && line[0] != ' ') markers.push_back(line);
  }
  const auto soi = std::find(markers.begin(), markers.end(), "Start of Image");
  ASSERT_NE(soi, markers.end());
  ASSERT_NE(soi + 1, markers.end());
  EXPECT_EQ(*(soi + 1), "Miscellaneous marker 0xe1, length 440");  // djpeg counts without the length field: 442 - 2
  int tables = 0;
  for (const std::string& line : markers) {
    // Every quantization table must have precision 0, that is 8-bit entries.
    if (line.rfind("Define Quantization Table", 0) == 0) {
      ++tables;
      EXPECT_NE(line.find("precision 0"), std::string::npos) << line;
    }
  }
  EXPECT_GE(tables, 2);
  // 0xC2 is the marker of a progressive frame.
  EXPECT_NE(std::find(markers.begin(), markers.end(), "Start Of Frame 0xc2: width=300, height=200, components=3"),
            markers.end());
  // First measured at 46.9 dB; a quality-60 encode of the same image must fall below the bound.
  EXPECT_GE(PpmPsnr(ReadFileBytes(PathFromUtf8(ppm)), image), 44.0);
  // Re-encodes the same image at quality 60 into the same file, showing that the 44 dB bound tells
  // the two qualities apart.
  JpegWriter::WriteJpeg16(path, image.samples.data(), 300, 200, false, 60, false, 0);
  RunTool("djpeg -ppm -outfile '" + ppm + "' '" + path + "'");
  EXPECT_LT(PpmPsnr(ReadFileBytes(PathFromUtf8(ppm)), image), 44.0);
}

TEST_F(JpegOracle, ExiftoolListsTheFiveTagsNewestSegmentFirst) {
  const std::string path = SmallJpeg("tags.jpg");
  JpegWriter::InjectExif(path, ImageMetadata{"old roll", "Pakon", "F135", "NORVALE-DEVEREZ 1", "2025:01:02 03:04:05"});
  JpegWriter::InjectExif(path, ExampleMetadata());
  std::vector<std::string> tags;
  for (const std::string& line : Lines(RunTool("exiftool -a -s -G1 '" + path + "'"))) {
    // Keeps the IFD0 lines without their first 16 characters, the group name and its padding. Any
    // warning from exiftool fails the test.
    if (line.rfind("[IFD0]", 0) == 0) tags.push_back(line.substr(16));
    EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
  }
  const std::vector<std::string> expected{
      "ImageDescription                : " + std::string(300, 'd'),
      "Make                            : Pakon",
      "Model                           : F135+ Plus1",
      "Software                        : NORVALE-DEVEREZ 2026",
      "ModifyDate                      : 2026:05:01 19:54:47",
      "ImageDescription                : old roll",
      "Make                            : Pakon",
      "Model                           : F135",
      "Software                        : NORVALE-DEVEREZ 1",
      "ModifyDate                      : 2025:01:02 03:04:05",
  };
  // The newest injection's five tags come first, then the older injection's.
  EXPECT_EQ(tags, expected);
}
#endif

TEST_F(JpegWriterTest, NonAsciiFolder) {
  // The Windows build must open the UTF-16 form of the path, not a code-page rendering of it.
  const std::string folder = Path("Rolle \xC3\x9C" "bersicht \xE6\x97\xA5\xE6\x9C\xAC \xE2\x82\xAC");
  fs::create_directories(PathFromUtf8(folder));
  const std::string path = folder + "/positive_01.jpg";
  const PlanarImage image = MakeSceneImage(40, 30, 0, 65535, 9);
  JpegWriter::WriteJpeg16(path, image.samples.data(), 40, 30, true, 97, true, 0);
  JpegWriter::InjectExif(path, ExampleMetadata());
  const std::string bytes = ReadFileBytes(PathFromUtf8(path));
  // Longer than the 446 bytes of start marker and EXIF segment, so image data follows them.
  ASSERT_GT(bytes.size(), 446u);
  EXPECT_EQ(bytes.substr(0, 4), "\xFF\xD8\xFF\xE1");
  Decoded decoded;
  ASSERT_TRUE(Decode16(bytes, &decoded));
  EXPECT_EQ(decoded.width, 40);
  EXPECT_EQ(decoded.height, 30);
  // Nothing landed beside the folder under a mangled name.
  int entries = 0;
  // Scores 1 for each folder and 100 for each file, so a total of exactly 1 means the new folder
  // is the only entry.
  for (const auto& entry : fs::directory_iterator(PathFromUtf8(folder_.Path()))) {
    entries += entry.is_directory() ? 1 : 100;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace

// A save worker's encoder memory hands the blocks of one encode to the next. Frames large, smaller, between and
// larger again in one memory (blocks reused, then outgrown), and a failed encode in the middle, give the files that
// encodes without it give.
TEST_F(JpegWriterTest, AWorkersEncoderMemoryGivesTheFilesOfFreshEncodes) {
  struct Size {
    int width;
    int height;
  };
  // The sizes go large, smaller, between and larger, so blocks are first reused and then outgrown.
  // Odd-numbered encodes are flipped vertically.
  const std::array<Size, 4> sizes{{{420, 300}, {150, 122}, {333, 251}, {500, 410}}};
  // One memory is kept across all four encodes.
  SavePipeline::JpegEncoderMemory memory;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto [width, height] = sizes[i];
    const PlanarImage image = MakeSceneImage(width, height, 0, 65535, static_cast<uint32_t>(10 + i));
    const std::string fresh = Path("fresh-" + std::to_string(i) + ".jpg");
    const std::string kept = Path("kept-" + std::to_string(i) + ".jpg");
    JpegWriter::WriteJpeg16(fresh, image.samples.data(), width, height, i % 2 == 1, 97, false, 0);
    // The same encode as the one above, run through the kept memory; its bytes must equal the
    // fresh encode's.
    JpegWriter::WriteJpeg16(kept, image.samples.data(), width, height, i % 2 == 1, 97, false, 0, &memory);
    EXPECT_EQ(ReadFileBytes(kept), ReadFileBytes(fresh)) << width << "x" << height;
    EXPECT_GT(memory.HeldBytes(), 0u);
    // After the second size, an encode of 70000 by 1 that must throw goes through the same memory,
    // and the later sizes must still match their fresh encodes.
    if (i == 1) {
      // An encode the encoder refuses midway leaves the memory whole for the next.
      EXPECT_THROW(JpegWriter::WriteJpeg16(Path("refused.jpg"), image.samples.data(), 70000, 1, false, 97, false, 0,
                                           &memory),
                   std::runtime_error);
    }
  }
}

TEST(JpegEncoderMemory, TakesTheSmallestFreeBlockThatFitsAndLetsTooSmallOnesGo) {
  SavePipeline::JpegEncoderMemory memory;
  // The second argument picks the pool that GiveBack frees: 1 MiB and 200 KiB go to pool 1, and
  // 300 KiB to pool 0.
  void* large = memory.Take(1 << 20, 1);
  void* small = memory.Take(200 << 10, 1);
  void* kept = memory.Take(300 << 10, 0);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  // Blocks are aligned to 128 bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 128, 0u);
  const size_t held = memory.HeldBytes();
  memory.GiveBack(1);  // the image pool: kept stays in use
  // Of the freed blocks, 150 KiB gets the 200 KiB block, the smallest that fits, and 600 KiB gets
  // the 1 MiB block. No new memory is made, so HeldBytes does not change.
  EXPECT_EQ(memory.Take(150 << 10, 1), small);
  EXPECT_EQ(memory.Take(600 << 10, 1), large);
  EXPECT_EQ(memory.HeldBytes(), held);
  memory.GiveBackAll();
  // Nothing free fits: the largest free block that is too small goes before a new one is made.
  void* larger = memory.Take(2 << 20, 1);
  ASSERT_NE(larger, nullptr);
  EXPECT_NE(larger, kept);
  // The upper bound allows the new 2 MiB block plus an eighth of it and 4096 bytes beyond the old
  // total.
  EXPECT_LT(memory.HeldBytes(), held + (2 << 20) + (2 << 20) / 8 + 4096);
  EXPECT_GE(memory.HeldBytes(), size_t{2} << 20);
}
