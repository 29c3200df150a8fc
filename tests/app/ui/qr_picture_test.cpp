#include "app/ui/qr_picture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "tests/support/temp_folder.h"

namespace {

// zbarimg (an independent decoder) reads the picture back from a PBM, where a set bit is dark.
std::string Decode(const QrPicture& picture, const std::string& file) {
  {
    std::ofstream out(file, std::ios::binary);
    out << "P4\n" << picture.side << " " << picture.side << "\n";
    const int rowBytes = (picture.side + 7) / 8;
    for (int y = 0; y < picture.side; ++y) {
      for (int i = 0; i < rowBytes; ++i) out.put(static_cast<char>(~picture.bits[y * picture.stride + i]));
    }
  }
  const std::string command = "zbarimg --raw -q '" + file + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(QrPicture, ATwentyThreeCharacterAddressFitsVersionOne) {
  const QrPicture picture = MakeQrPicture("HTTPS://MERROW.EXAMPLE/");
  EXPECT_EQ(picture.modules, 29);  // 21 modules of version 1 and the quiet zone
  EXPECT_EQ(picture.side, 74);
  EXPECT_EQ(picture.stride, 10);  // (74 + 15) / 16 words of 2 bytes
  EXPECT_EQ(picture.bits.size(), 740u);
}

TEST(QrPicture, MarginAndQuietZoneAreLightFinderIsDark) {
  const QrPicture picture = MakeQrPicture("HTTPS://MERROW.EXAMPLE/");
  // Margin (8 px) and quiet zone (4 modules of 2 px): everything within 16 px of the edge is light.
  for (int i = 0; i < picture.side; ++i) {
    for (int edge = 0; edge < 16; ++edge) {
      EXPECT_TRUE(picture.IsLight(i, edge));
      EXPECT_TRUE(picture.IsLight(edge, i));
      EXPECT_TRUE(picture.IsLight(i, picture.side - 1 - edge));
    }
  }
  // The top-left finder pattern: its outer ring starts at pixel 16 and covers 2 x 2 pixels per module.
  EXPECT_FALSE(picture.IsLight(16, 16));
  EXPECT_FALSE(picture.IsLight(17, 17));
  EXPECT_TRUE(picture.IsLight(18, 18));   // the light ring, module (1, 1)
  EXPECT_FALSE(picture.IsLight(22, 22));  // the dark centre, module (3, 3)
}

TEST(QrPicture, AnIndependentDecoderReadsTheText) {
  TestSupport::TempFolder folder;
  for (const char* text : {"HTTPS://MERROW.EXAMPLE/", "https://merrow.example/driver-help/10/x64/nodevice/none?id=a"}) {
    EXPECT_EQ(Decode(MakeQrPicture(text), folder.File("qr.pbm")), text);
  }
}

}  // namespace
