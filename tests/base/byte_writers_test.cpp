/*
 * Checks that WriteU16LE, WriteU32LE and WriteU64LE emit the least significant byte first and keep
 * only as many low bytes as their width. A stream buffer that refuses writes shows that failures
 * are reported through the stream's own state.
 */
#include "base/byte_writers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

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

TEST(ByteWriters, WiderValuesKeepOnlyTheirLowBytes) {
  EXPECT_EQ(Bytes(WriteU16LE, 0x12345678u), std::string("\x78\x56", 2));
  EXPECT_EQ(Bytes(WriteU32LE, 0xFFFFFFFF00000001ull), std::string("\x01\x00\x00\x00", 4));
}

// A device that takes two bytes and then refuses, like a full disk.
class FullDisk final : public std::streambuf {
 protected:
  // Returns the byte on the first two calls and eof after that, so a four-byte write fails midway.
  int_type overflow(int_type c) override { return taken_++ < 2 ? c : traits_type::eof(); }

 private:
  int taken_ = 0;
};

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

}  // namespace
