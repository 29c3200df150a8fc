/*
 * Support for the gather tests: whole-file and ranged byte reads and writes, little-endian
 * decoding of header fields, and shell commands that run an external oracle script and the libtiff
 * and ImageMagick tools on an output file. Quote single-quotes every path before it reaches the
 * shell, and RunCommand merges stderr into the captured output. SparseFileBuf is a stream buffer
 * over a file descriptor that skips writes of all-zero data, so large zero regions become holes;
 * its destructor sets the file's length.
 */
#include "tests/imaging/tiff_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/file_bytes.h"

namespace TiffTest {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  // An absent file is reported here by name rather than read as empty.
  if (!std::filesystem::exists(path)) throw std::runtime_error("cannot read " + path);
  const std::string bytes = ReadFileBytes(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> ReadBytesAt(const std::string& path, uint64_t offset, size_t count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // A read past the end yields fewer bytes, or none, instead of an error; the vector is cut to
  // what was read.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failure to open and a failure to write both leave the stream failed, and either is reported
  // here.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// at() throws std::out_of_range when the vector is too short for the field.
uint16_t LE16(const std::vector<uint8_t>& b, size_t o) { return static_cast<uint16_t>(b.at(o) | b.at(o + 1) << 8); }
uint32_t LE32(const std::vector<uint8_t>& b, size_t o) {
  return LE16(b, o) | static_cast<uint32_t>(LE16(b, o + 2)) << 16;
}
uint64_t LE64(const std::vector<uint8_t>& b, size_t o) {
  return LE32(b, o) | static_cast<uint64_t>(LE32(b, o + 4)) << 32;
}

// Wraps text in single quotes for the shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // 2>&1 puts the command's error text into output as well, so a failed expectation can show it.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, got);
  const int status = ::pclose(pipe);
  // A command ended by a signal has no exit status and counts as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// The Debian tools, by absolute path: a developer's PATH may put other pythons or wrappers first.
const char* kPython = "/usr/bin/python3";

std::string OracleScript() {
  const char* script = std::getenv("TIFF_ORACLE");
  // The oracle script's path comes only from the environment; without it every oracle call throws.
  if (!script) throw std::runtime_error("TIFF_ORACLE is not set");
  return script;
}

}  // namespace

nlohmann::json Oracle(const std::string& path, const std::string& extraArguments) {
  // extraArguments goes to the shell as written, so callers quote any paths inside it.
  const CommandResult result = RunCommand(std::string(kPython) + " " + Quote(OracleScript()) + " " + Quote(path) + " " +
                                   extraArguments);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // A failed run is recorded as a test failure and returns an empty object instead of parsing the
  // error text.
  if (result.exitCode != 0) return nlohmann::json::object();
  return nlohmann::json::parse(result.output);
}

std::vector<uint8_t> OracleSamples(const std::string& path) {
  const std::string raw = path + ".oracle.raw";
  // The oracle writes the samples to a file beside the image; ReadBytes throws if that file is
  // missing, and it is removed after reading.
  Oracle(path, "--raw " + Quote(raw));
  std::vector<uint8_t> bytes = ReadBytes(raw);
  std::filesystem::remove(raw);
  return bytes;
}

std::string TiffInfo(const std::string& path) {
  const CommandResult result = RunCommand("/usr/bin/tiffinfo " + Quote(path));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The output is also searched for "Error", so a reported problem fails the test even when the
  // exit status is 0.
  EXPECT_EQ(result.output.find("Error"), std::string::npos) << result.output;
  return result.output;
}

std::string TiffDump(const std::string& path) {
  const CommandResult result = RunCommand("/usr/bin/tiffdump " + Quote(path));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

std::string MagickPixel(const std::string& path, int x, int y) {
  const CommandResult result = RunCommand("/usr/bin/convert " + Quote(path + "[0]") + " -crop 1x1+" +
                                          std::to_string(x) + "+" + std::to_string(y) + " -depth 16 txt:-");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The pixel line starts with "0,0:" after the first line of the txt output; only its first
  // parenthesized tuple is returned, or the whole output when no such line is found.
  const size_t line = result.output.find("\n0,0:");
  if (line == std::string::npos) return result.output;
  const size_t open = result.output.find('(', line);
  const size_t close = result.output.find(')', open);
  return result.output.substr(open, close - open + 1);
}

SparseFileBuf::SparseFileBuf(const std::string& path) {
  // O_TRUNC starts the file empty; O_CLOEXEC keeps the descriptor out of the commands started by
  // popen.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) throw std::runtime_error("cannot create " + path);
}

SparseFileBuf::~SparseFileBuf() {
  // Setting the length last keeps a trailing run of skipped zeros in the file, as a hole.
  if (::ftruncate(fd_, size_) != 0) std::perror("ftruncate");
  ::close(fd_);
}

SparseFileBuf::int_type SparseFileBuf::overflow(int_type ch) {
  // A call without a character succeeds without writing anything.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize SparseFileBuf::xsputn(const char* data, std::streamsize count) {
  static const char kZeros[65536] = {};
  bool zero = true;
  // Compares the data with zeros 64 KiB at a time and stops at the first piece that differs.
  for (std::streamsize done = 0; zero && done < count; done += sizeof kZeros) {
    const size_t piece = static_cast<size_t>(std::min<std::streamsize>(count - done, sizeof kZeros));
    zero = std::memcmp(data + done, kZeros, piece) == 0;
  }
  // Data with any nonzero byte is written whole at position_, while an all-zero run only moves the
  // position and leaves a hole; a short write returns 0 and leaves the position unchanged.
  if (!zero && ::pwrite(fd_, data, static_cast<size_t>(count), position_) != count) return 0;
  position_ += count;
  if (position_ > size_) size_ = position_;
  return count;
}

SparseFileBuf::pos_type SparseFileBuf::seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode) {
  // No bounds are checked and the open mode is ignored; a seek past the end only moves the
  // position, and size_ grows once data is written there.
  const int64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? position_ : size_;
  position_ = base + offset;
  return pos_type(position_);
}

SparseFileBuf::pos_type SparseFileBuf::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace TiffTest
