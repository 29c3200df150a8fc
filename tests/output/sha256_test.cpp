// SHA-256 of the platform's library against the standard's test vectors (both trees) and sha256sum (natively).
#include "output/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <fstream>

#include "tests/imaging/tiff_test_support.h"
#endif

namespace {

// Each byte becomes two lowercase hex digits, high nibble first: 0xAB gives byte >> 4 = 10 and
// byte & 15 = 11, so "ab". A 32-byte digest turns into 64 characters, the same form sha256sum
// prints.
std::string Hex(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

TEST(Sha256, StandardVectors) {
  EXPECT_EQ(Hex(Sha256("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 characters leave no room in one 64-byte block for the padding byte and the 8-byte
  // length (56 + 9 = 65), so the hash needs a second block.
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(Hex(Sha256(twoBlocks.data(), twoBlocks.size())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1000000, 'a');
  EXPECT_EQ(Hex(Sha256(million.data(), million.size())),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

#ifndef _WIN32
TEST(Sha256, AgreesWithSha256sumOnAFrameSizedBuffer) {
  // 36000123 = 64 × 562501 + 59, so the last block holds 59 bytes and its padding (59 + 9 = 68)
  // spills into one more block.
  std::vector<uint8_t> bytes(36000123);
  // The product is computed in size_t and wraps on overflow, so the bytes vary along the whole
  // buffer instead of repeating a short run.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  TiffTest::TempFolder folder;
  const std::string path = folder.File("frame.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  const TiffTest::CommandResult sum = TiffTest::RunCommand("sha256sum " + TiffTest::Quote(path));
  ASSERT_EQ(sum.exitCode, 0);
  // sha256sum prints the 64-digit digest, then a blank and the file name, so only the first 64
  // characters are compared.
  EXPECT_EQ(Hex(Sha256(bytes.data(), bytes.size())), sum.output.substr(0, 64));
}
#endif

}  // namespace
