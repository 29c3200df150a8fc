/*
 * Checks the little-endian stream writers and the byte-order load and store helpers against fixed
 * byte patterns. The writers go through a std::ostream, so a stream buffer that refuses writes
 * shows how errors surface. Loads and stores take a raw pointer plus either a big-endian flag or
 * an LE suffix, and they are also checked at unaligned offsets.
 */
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Runs one writer into a string stream and returns exactly the bytes it emitted.
std::string Bytes(void (*write)(std::ostream&, uint64_t), uint64_t value) {
  std::ostringstream out;
  write(out, value);
  return out.str();
}

TEST(ByteWriters, LeastSignificantByteFirst) {
  EXPECT_EQ(Bytes(WriteU64LE, 0x0102030405060708ull), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(Bytes(WriteU32LE, 0x0A0B0C0Du), std::string("\x0D\x0C\x0B\x0A", 4));
  EXPECT_EQ(Bytes(WriteU16LE, 0xBEEF), std::string("\xEF\xBE", 2));
}

// Only as many low bytes as the writer's width are emitted: 0x12345678 written as 16 bits gives 78
// 56.
TEST(ByteWriters, WiderValuesKeepOnlyTheirLowBytes) {
  EXPECT_EQ(Bytes(WriteU16LE, 0x12345678u), std::string("\x78\x56", 2));
  EXPECT_EQ(Bytes(WriteU32LE, 0xFFFFFFFF00000001ull), std::string("\x01\x00\x00\x00", 4));
}

// A device that takes two bytes and then refuses, like a full disk.
class FullDisk final : public std::streambuf {
 protected:
  // The first two bytes are accepted and eof is returned after that, so a four-byte write makes
  // the ostream set badbit partway through.
  int_type overflow(int_type c) override { return taken_++ < 2 ? c : traits_type::eof(); }

 private:
  int taken_ = 0;
};

// The writer does not throw on its own. A failure shows as badbit, and it throws only when the
// caller has enabled exceptions on badbit.
TEST(ByteWriters, StreamErrorsSurfaceThroughTheStream) {
  FullDisk disk;
  std::ostream quiet(&disk);
  WriteU32LE(quiet, 1);
  EXPECT_TRUE(quiet.bad());
  FullDisk disk2;
  std::ostream loud(&disk2);
  loud.exceptions(std::ios::badbit);
  EXPECT_THROW(WriteU32LE(loud, 1), std::ios::failure);
}

// Loads against the plain definition of each order: the bytes 01 02 03 04 05 06 07 08.
TEST(ByteOrder, LoadsReadEitherOrder) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(LoadU16(bytes, false), 0x0201u);
  EXPECT_EQ(LoadU16(bytes, true), 0x0102u);
  EXPECT_EQ(LoadU32(bytes, false), 0x04030201u);
  EXPECT_EQ(LoadU32(bytes, true), 0x01020304u);
  EXPECT_EQ(LoadU64(bytes, false), 0x0807060504030201ull);
  EXPECT_EQ(LoadU64(bytes, true), 0x0102030405060708ull);
  // Width 3 read big-endian turns 01 02 03 into 0x010203.
  EXPECT_EQ(LoadUnsigned(bytes, 3, true), 0x010203u);
  EXPECT_EQ(LoadU16LE(bytes + 1), 0x0302u);  // unaligned
  EXPECT_EQ(LoadU32LE(bytes), 0x04030201u);
  EXPECT_EQ(LoadU64LE(bytes), 0x0807060504030201ull);
  const uint8_t negative[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  // FE FF FF FF read as a signed 32-bit value is -2 in two's complement.
  EXPECT_EQ(LoadI32LE(negative), -2);
}

TEST(ByteOrder, StoresRoundTrip) {
  // Nine bytes keep the writes at offset 1 in bounds, since StoreU16x4LE fills bytes 1 to 8.
  uint8_t bytes[9] = {};
  StoreU16(bytes, 0xA1B2, true);
  EXPECT_EQ(bytes[0], 0xA1);
  EXPECT_EQ(bytes[1], 0xB2);
  StoreU16(bytes, 0xA1B2, false);
  EXPECT_EQ(bytes[0], 0xB2);
  EXPECT_EQ(bytes[1], 0xA1);
  StoreU16LE(bytes + 1, 0x1234);
  EXPECT_EQ(LoadU16LE(bytes + 1), 0x1234u);
  StoreU32LE(bytes + 1, 0xDEADBEEFu);
  EXPECT_EQ(LoadU32(bytes + 1, false), 0xDEADBEEFu);
  // Four 16-bit values are stored back to back, each little-endian, and read back one by one.
  StoreU16x4LE(bytes + 1, 1, 2, 3, 0xFFFF);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LoadU16LE(bytes + 1 + 2 * i), i < 3 ? i + 1 : 0xFFFF);
}

}  // namespace
