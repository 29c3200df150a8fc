/*
 * Checks the whole-image TIFF writer, which takes 16-bit samples stored plane by plane with a row
 * stride and writes an interleaved little-endian TIFF to an ostream in a single call. MakePlanes
 * builds the planar source, Expected computes the bytes a reader must decode after the optional
 * flips and the saturating x4 scaling, and WriteToMemory runs the writer into a string stream.
 * Results are checked through raw header and directory bytes and through the external readers from
 * the shared test support. These files have an 8-byte header, so strip data starts at byte 8.
 */
#include "imaging/tiff_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/imaging/tiff_test_support.h"

namespace {

using namespace TiffTest;

struct Planes {
  int32_t width, height, samples, stride;
  std::vector<uint16_t> data;
  // Plane s starts at s * stride * height and row y at y * stride within it, so only the first
  // width values of each stride-long row belong to the image.
  uint16_t At(int s, int32_t y, int32_t x) const {
    return data[size_t(s) * size_t(stride) * size_t(height) + size_t(y) * size_t(stride) + size_t(x)];
  }
};

// A stride of 0 means rows packed at the width; each value is a multiplicative hash of its index
// taken modulo modulus, so every value stays below modulus.
Planes MakePlanes(int32_t width, int32_t height, int samples, int32_t stride, uint16_t modulus = 65535) {
  Planes p{width, height, samples, stride == 0 ? width : stride, {}};
  p.data.resize(size_t(p.stride) * size_t(height) * size_t(samples));
  for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % modulus);
  return p;
}

// What a reader must decode: the sub-rectangle, flipped as asked, scaled with saturation.
std::vector<uint8_t> Expected(const Planes& p, bool scale, bool flipV, bool flipH) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      for (int s = 0; s < p.samples; ++s) {
        // Output is always in top-to-bottom, left-to-right order, and a flip only picks the
        // mirrored source row or column; min keeps a value such as 16999 x 4 = 67,996 from
        // wrapping past 65535.
        uint32_t v = p.At(s, flipV ? p.height - 1 - y : y, flipH ? p.width - 1 - x : x);
        if (scale) v = std::min<uint32_t>(v * 4, 65535);
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  return out;
}

std::string WriteToMemory(const Planes& p, bool scale, bool flipV, bool flipH, int32_t stride,
                          const std::optional<ImageMetadata>& metadata, bool compress) {
  std::ostringstream memory;
  // Argument order: stream, first plane, width, height, scale, samples, vertical flip, horizontal
  // flip, stride, metadata, compress.
  TiffFileWriter::Write(memory, p.data.data(), p.width, p.height, scale, p.samples, flipV, flipH, stride, metadata,
                        compress);
  return memory.str();
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(TiffFileWriter, LargeRgbFrameLayoutWithoutMetadata) {
  const Planes p = MakePlanes(5000, 3000, 3, 0);
  const std::vector<uint8_t> file = Bytes(WriteToMemory(p, false, false, false, 0, std::nullopt, false));
  // 5000 x 3000 x 3 x 2 = 90,000,000 data bytes behind the 8-byte header.
  const size_t ifd = 90000008;
  EXPECT_EQ(LE32(file, 4), ifd);
  EXPECT_EQ(LE16(file, ifd), 14u);
  // Entry 2 is BitsPerSample: the first external value, 174 bytes behind the directory's start.
  EXPECT_EQ(LE16(file, ifd + 2 + 2 * 12), 258u);
  // 174 = 2 count bytes + 14 entries x 12 + 4 next-directory bytes.
  EXPECT_EQ(LE32(file, ifd + 2 + 2 * 12 + 8), ifd + 174);
  TempFolder folder;
  const std::string path = folder.File("frame.tif");
  WriteBytes(path, file);
  const std::string dump = TiffDump(path);
  // Without compression the whole image is one strip of 3000 rows, and Min/MaxSampleValue span the
  // full 16-bit range for each of the three samples.
  for (const char* entry : {"StripOffsets (273) LONG (4) 1<8>", "RowsPerStrip (278) LONG (4) 1<3000>",
                            "StripByteCounts (279) LONG (4) 1<90000000>", "PlanarConfig (284) SHORT (3) 1<1>",
                            "MinSampleValue (280) SHORT (3) 3<0 0 0>",
                            "MaxSampleValue (281) SHORT (3) 3<65535 65535 65535>"}) {
    EXPECT_NE(dump.find(entry), std::string::npos) << entry << "\n" << dump;
  }
  EXPECT_NE(TiffInfo(path).find("Image Width: 5000 Image Length: 3000"), std::string::npos);
}

TEST(TiffFileWriter, MetadataTextsAreFoldedAndFollowTheArrays) {
  const Planes p = MakePlanes(16, 8, 3, 0);
  // The UTF-8 sequences in the description come back folded into the ASCII text checked below, not
  // replaced by '?'.
  const ImageMetadata metadata{"{\"frame\":1,\"note\":\"Caf\xC3\xA9 \xE2\x80\x93 50\xC2\xB0\"}", "Kodak",
                               "Pakon F135+", "NORVALE-DEVEREZ", "2026:05:01 19:54:47"};
  const std::vector<uint8_t> file = Bytes(WriteToMemory(p, false, false, false, 0, metadata, false));
  // 16 x 8 pixels x 3 samples x 2 bytes = 768 data bytes, so the directory is at 776; its 19
  // entries are the 14 of an image without metadata plus the five texts.
  const size_t ifd = 8 + 16 * 8 * 6;
  ASSERT_EQ(LE16(file, ifd), 19u);
  // Four 6-byte arrays, two single strip values in their entries, then the texts in tag order.
  const size_t texts = ifd + 2 + 19 * 12 + 4 + 24;
  const std::string expected = std::string("{\"frame\":1,\"note\":\"Cafe - 50deg\"}") + '\0' + "Kodak" + '\0' +
                               "Pakon F135+" + '\0' + "NORVALE-DEVEREZ" + '\0' + "2026:05:01 19:54:47" + '\0';
  EXPECT_EQ(std::string(file.begin() + texts, file.end()), expected);
  TempFolder folder;
  const std::string path = folder.File("meta.tif");
  WriteBytes(path, file);
  const nlohmann::json info = Oracle(path);
  EXPECT_EQ(info["tags"]["270"], "{\"frame\":1,\"note\":\"Cafe - 50deg\"}");
  EXPECT_EQ(info["tags"]["271"], "Kodak");
  EXPECT_EQ(info["tags"]["272"], "Pakon F135+");
  EXPECT_EQ(info["tags"]["305"], "NORVALE-DEVEREZ");
  EXPECT_EQ(info["tags"]["306"], "2026:05:01 19:54:47");
}

struct ImageCase {
  std::string name;
  int32_t width, height, samples, stride;
  bool scale, flipV, flipH, compress;
  // Deflate uses 256 rows per strip, so 600 rows make 3 strips and 200 rows make 1.
  size_t strips;
  std::string entry;  // one tiffdump entry the case is about
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class TiffFileWriterImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(TiffFileWriterImages, OracleDecodesThePlanesAsLaidOut) {
  const ImageCase& c = GetParam();
  // With scaling on, values stay below 17000, so after x4 some pass 65535 and exercise the clamp.
  const Planes p = MakePlanes(c.width, c.height, c.samples, c.stride, c.scale ? 17000 : 65535);
  TempFolder folder;
  const std::string path = folder.File("image.tif");
  WriteBytes(path, Bytes(WriteToMemory(p, c.scale, c.flipV, c.flipH, c.stride, std::nullopt, c.compress)));
  const nlohmann::json info = Oracle(path);
  EXPECT_EQ(info["shape"], nlohmann::json({c.height, c.width, c.samples}));
  EXPECT_EQ(info["compression"], c.compress ? 8 : 1);
  EXPECT_EQ(info["predictor"], c.compress ? 2 : 1);
  ASSERT_EQ(info["dataoffsets"].size(), c.strips);
  EXPECT_EQ(info["dataoffsets"][0], 8);
  // ExtraSamples (338) appears only for four-sample images.
  EXPECT_EQ(info["tags"].contains("338"), c.samples == 4);
  EXPECT_EQ(OracleSamples(path), Expected(p, c.scale, c.flipV, c.flipH));
  const std::string dump = TiffDump(path);
  EXPECT_NE(dump.find(c.entry), std::string::npos) << c.entry << "\n" << dump;
}

// Orientation stays 1 even with both flips, because the flips are applied to the written pixels;
// the stride cases read the first 50 of every 120 and the first 70 of every 90 samples in each
// row.
INSTANTIATE_TEST_SUITE_P(
    Cases, TiffFileWriterImages,
    ::testing::Values(
        ImageCase{"Rgb", 64, 48, 3, 0, false, false, false, false, 1, "SamplesPerPixel (277) SHORT (3) 1<3>"},
        ImageCase{"RgbiReadsTheFourthPlane", 40, 30, 4, 0, false, false, false, false, 1,
                  "ExtraSamples (338) SHORT (3) 1<0>"},
        ImageCase{"BothFlips", 33, 21, 3, 0, false, true, true, false, 1, "Orientation (274) SHORT (3) 1<1>"},
        ImageCase{"SubRectangleOfAWiderImage", 50, 20, 3, 120, false, false, true, false, 1,
                  "ImageWidth (256) SHORT (3) 1<50>"},
        ImageCase{"Scale14To16", 31, 17, 3, 0, true, true, false, false, 1,
                  "BitsPerSample (258) SHORT (3) 3<16 16 16>"},
        ImageCase{"Deflate600RowsInThreeStrips", 70, 600, 3, 0, false, false, false, true, 3,
                  "RowsPerStrip (278) LONG (4) 1<256>"},
        ImageCase{"Deflate200RowsInOneStrip", 70, 200, 4, 90, false, true, false, true, 1,
                  "StripOffsets (273) LONG (4) 1<8>"},
        ImageCase{"Width70000IsALong", 70000, 2, 3, 0, false, false, false, false, 1,
                  "ImageWidth (256) LONG (4) 1<70000>"},
        ImageCase{"Width65535IsStillAShort", 65535, 2, 3, 0, false, false, false, false, 1,
                  "ImageWidth (256) SHORT (3) 1<65535>"}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

TEST(TiffFileWriter, ScaleSaturatesInsteadOfWrapping) {
  Planes p{4, 1, 3, 4, {1, 16383, 16384, 16858, 0, 0, 0, 0, 0, 0, 0, 0}};
  const std::vector<uint8_t> file = Bytes(WriteToMemory(p, true, false, false, 0, std::nullopt, false));
  std::vector<uint32_t> red;
  // Red is the first sample of each 6-byte pixel after the 8-byte header; 1, 16383, 16384 and
  // 16858 times 4 give 4, 65532, 65536 and 67432, and the last two clamp to 65535.
  for (int x = 0; x < 4; ++x) red.push_back(LE16(file, 8 + size_t(x) * 6));
  EXPECT_EQ(red, std::vector<uint32_t>({4, 65532, 65535, 65535}));
}

TEST(TiffFileWriter, BothFlipsStartWithTheLastSourcePixel) {
  const Planes p = MakePlanes(9, 5, 3, 0);
  TempFolder folder;
  const std::string path = folder.File("flipped.tif");
  WriteBytes(path, Bytes(WriteToMemory(p, false, true, true, 0, std::nullopt, false)));
  char expected[64];
  // With both flips, the output's first pixel is source column 8, row 4, which is the last source
  // pixel.
  std::snprintf(expected, sizeof expected, "(%u,%u,%u)", p.At(0, 4, 8), p.At(1, 4, 8), p.At(2, 4, 8));
  EXPECT_EQ(MagickPixel(path, 0, 0), expected);
}

// A sink that can only append: no position, no seek.
class AppendOnly final : public std::streambuf {
 public:
  // Every byte written, in order.
  std::string bytes;

 protected:
  // Called for single characters when there is no put area; eof is not appended, and the call
  // still reports success.
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) bytes += traits_type::to_char_type(ch);
    return traits_type::not_eof(ch);
  }
  // Bulk writes append directly; seekoff and seekpos keep the std::streambuf defaults, which fail,
  // so a stream over this buffer cannot report or change its position.
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    bytes.append(data, static_cast<size_t>(count));
    return count;
  }
};

TEST(TiffFileWriter, StreamThatCannotSeekGetsAnUncompressedFile) {
  const Planes p = MakePlanes(10, 300, 3, 0);
  AppendOnly sink;
  std::ostream stream(&sink);
  // Compression is requested, yet the directory offset of 8 + 18,000 and the raw data bytes show
  // an uncompressed single strip.
  TiffFileWriter::Write(stream, p.data.data(), 10, 300, false, 3, false, false, 0, std::nullopt, true);
  const std::vector<uint8_t> file = Bytes(sink.bytes);
  EXPECT_EQ(LE32(file, 4), 8u + 10 * 300 * 6);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 8 + 18000), Expected(p, false, false, false));
}

TEST(TiffFileWriter, GeometryItCannotWriteIsRefusedBeforeAnyByte) {
  const uint16_t sample = 0;
  struct Bad {
    int32_t width, height, samples, stride;
  };
  // In order: zero width, zero height, two samples, a stride below the width, a negative stride,
  // and 70000 x 10000 x 4 x 2 = 5.6 billion data bytes.
  for (const Bad bad : {Bad{0, 5, 3, 0}, Bad{5, 0, 3, 0}, Bad{5, 5, 2, 0}, Bad{5, 5, 3, 4}, Bad{5, 5, 3, -1},
                        Bad{70000, 10000, 4, 0}}) {  // the last one would pass 4 GiB
    std::ostringstream memory;
    EXPECT_THROW(TiffFileWriter::Write(memory, &sample, bad.width, bad.height, false, bad.samples, false, false,
                                       bad.stride, std::nullopt, false),
                 std::invalid_argument);
    // Each refusal happens before any byte reaches the stream.
    EXPECT_TRUE(memory.str().empty());
  }
}

}  // namespace
