// Shared by the TIFF tests: scratch folders, file bytes, the independent readers (tifffile, tiffinfo, tiffdump,
// ImageMagick) run as programs, and a stream that turns zero runs into holes so multi-gigabyte files cost no disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace TiffTest {

using TestSupport::TempFolder;

std::vector<uint8_t> ReadBytes(const std::string& path);
std::vector<uint8_t> ReadBytesAt(const std::string& path, uint64_t offset, size_t count);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
uint16_t LE16(const std::vector<uint8_t>& bytes, size_t offset);
uint32_t LE32(const std::vector<uint8_t>& bytes, size_t offset);
uint64_t LE64(const std::vector<uint8_t>& bytes, size_t offset);

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};
CommandResult RunCommand(const std::string& command);
std::string Quote(const std::string& text);

// tifffile's view of the file (see tiff_oracle.py); fails the test when the reader fails.
nlohmann::json Oracle(const std::string& path, const std::string& extraArguments = "");
// tifffile's decoded samples of the first page, little-endian, interleaved, row-major.
std::vector<uint8_t> OracleSamples(const std::string& path);
// "tiffinfo" / "tiffdump" output; the test fails when the tool exits non-zero or reports an error.
std::string TiffInfo(const std::string& path);
std::string TiffDump(const std::string& path);
// ImageMagick's "x,y: (r,g,b)" line of one pixel.
std::string MagickPixel(const std::string& path, int x, int y);

// Writes to a POSIX file at explicit positions; pieces that are all zero become holes. The file takes its full
// length when the buffer is destroyed.
class SparseFileBuf final : public std::streambuf {
 public:
  explicit SparseFileBuf(const std::string& path);
  ~SparseFileBuf() override;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  int fd_;
  int64_t position_ = 0;
  int64_t size_ = 0;
};

// An output stream over a SparseFileBuf, for writers that own their stream.
class SparseFileStream final : public std::ostream {
 public:
  explicit SparseFileStream(const std::string& path) : std::ostream(nullptr), buffer_(path) { rdbuf(&buffer_); }

 private:
  SparseFileBuf buffer_;
};

}  // namespace TiffTest
