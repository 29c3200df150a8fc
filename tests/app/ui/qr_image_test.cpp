/*
 * Checks MakeQrImage against the expected version and pixel side for three texts, along with the
 * row padding and the light margin. It then writes each picture as a greyscale PGM and has
 * zbarimg, an outside decoder, read it back. Text too long for any version yields a zero side.
 */
#include "app/ui/qr_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// zbarimg's reading of the picture written as a greyscale file: the independent decoder.
std::string Decode(const QrImage& image, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "norvale-qr-test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / (name + ".pgm");
  {
    std::ofstream out(file, std::ios::binary);
    // Binary PGM with one byte per pixel: dark modules are written as 0 and light ones as 255.
    out << "P5\n" << image.side << " " << image.side << "\n255\n";
    for (int y = 0; y < image.side; ++y) {
      for (int x = 0; x < image.side; ++x) out.put(image.Dark(x, y) ? '\0' : '\xFF');
    }
  }
  // When zbarimg is missing or reads nothing, the result is empty and the comparison fails.
  FILE* pipe = popen(("zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null").c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pipe != nullptr) pclose(pipe);
  std::filesystem::remove(file);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

struct QrCase {
  const char* name;
  std::string text;
  int version;
  int side;
};

void PrintTo(const QrCase& c, std::ostream* out) { *out << c.name; }

class QrImageSizes : public ::testing::TestWithParam<QrCase> {};

TEST_P(QrImageSizes, SmallestVersionAtLevelLScaledAndDecodable) {
  const QrCase& c = GetParam();
  const QrImage image = MakeQrImage(c.text);
  EXPECT_EQ(image.version, c.version);
  EXPECT_EQ(image.side, c.side);
  // Rows are padded to whole 16-bit words: a side of 222 gives (222 + 15) / 16 = 14 words, which
  // is 28 bytes.
  EXPECT_EQ(image.rowBytes, (c.side + 15) / 16 * 2);
  ASSERT_EQ(image.bits.size(), static_cast<size_t>(image.rowBytes * image.side));
  // Eight light modules of margin before the first dark pixel (the finder pattern's corner).
  const int scale = c.side / (c.side == 222 ? 37 : c.side == 205 ? 41 : 57);
  EXPECT_FALSE(image.Dark(8 * scale - 1, 8 * scale));
  EXPECT_TRUE(image.Dark(8 * scale, 8 * scale));
  std::string upper = c.text;
  // The decoder is expected to return upper-case text in every case, byte mode included.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Decode(image, c.name), upper);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, QrImageSizes,
    ::testing::Values(
        // 25 alphanumeric characters fill version 1 at level L; one more needs version 2.
        QrCase{"Version1", "example.com/setup/xp/none", 1, 222},
        QrCase{"Version2", "example.com/setup/xp/none/", 2, 205},
        // Byte mode ('?', '=' and '_' are not alphanumeric): 107 to 134 bytes take version 6.
        QrCase{"Version6",
               "www.example.com/driver-help/windows_xp/x86/no_driver_installed/none?id=" + std::string(40, 'a'), 6,
               228}),
    [](const ::testing::TestParamInfo<QrCase>& info) { return std::string(info.param.name); });

TEST(QrImage, TextTooLongForAnyVersionGivesNoPicture) {
  EXPECT_EQ(MakeQrImage(std::string(3000, '?')).side, 0);
}

}  // namespace
