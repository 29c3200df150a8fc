/*
 * Writes ustar entries straight to the stream: each header is built in one zeroed block with its
 * numbers in octal, and data and zero padding follow it, so no entry is ever held whole.
 */
#include "server/tar_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ScanServer {

std::string ToOctal(int width, int64_t value) {
  std::string digits(static_cast<size_t>(width), '0');
  uint64_t v = static_cast<uint64_t>(value);
  // Three bits a digit from the right: width 6 and value 520 give "001010".
  for (int i = width - 1; i >= 0; --i, v >>= 3) digits[i] = static_cast<char>('0' + (v & 7));
  return digits;
}

void WriteTarHeader(IByteStream& stream, const std::string& name, int64_t size) {
  uint8_t header[kTarBlock] = {};
  std::memcpy(header, name.data(), std::min<size_t>(name.size(), 100));
  auto field = [&](int offset, const std::string& text) { std::memcpy(header + offset, text.data(), text.size()); };
  field(100, "0000644");
  field(108, "0000000");
  field(116, "0000000");
  field(124, ToOctal(11, size));
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  field(136, ToOctal(11, now));
  // The checksum is taken with its own field as eight blanks.
  field(148, "        ");
  header[156] = '0';
  field(257, "ustar");
  field(263, "00");
  unsigned sum = 0;
  // Even 512 bytes of 255 sum to 130560, below 8^6, so six octal digits always hold it.
  for (uint8_t byte : header) sum += byte;
  field(148, ToOctal(6, sum));
  header[155] = ' ';  // six digits and two blanks: byte 154 keeps the blank the sum was taken with
  stream.Write(header, sizeof header);
}

void WriteTarPadding(IByteStream& stream, int64_t size) {
  static const uint8_t kZeros[kTarBlock] = {};
  // size 1000 gives 24 bytes of padding; size 1024 gives none.
  const int64_t padding = (kTarBlock - size % kTarBlock) % kTarBlock;
  if (padding > 0) stream.Write(kZeros, static_cast<size_t>(padding));
}

void WriteTarEntry(IByteStream& stream, const std::string& name, const uint8_t* bytes, int64_t length) {
  WriteTarHeader(stream, name, length);
  if (length > 0) stream.Write(bytes, static_cast<size_t>(length));
  WriteTarPadding(stream, length);
}

}  // namespace ScanServer
