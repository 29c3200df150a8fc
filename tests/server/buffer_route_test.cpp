/*
 * Drives ScanServer::HandleBuffer, which answers a query naming a buffer file PFS0N.bin, an offset
 * and a length with a slice of that file, written to an in-memory stream. The fixture writes
 * patterned files of 100000, 11 MiB and 10 bytes, makes PFS05.bin a directory and leaves PFS04.bin
 * absent. It points the server at that folder before each test and clears it after. Table cases
 * then check the status line, headers and body.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "base/path_text.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"
#include "tests/server/memory_stream.h"

namespace {

constexpr int64_t kSmall = 100000;            // PFS03.bin
// Larger than the 10 MiB cap (10485760), so an oversized length is cut to exactly the cap.
constexpr int64_t kLarge = 11 * 1024 * 1024;  // PFS07.bin, past the 10 MiB cap

// Byte i is (7i + seed + i/251) & 0xFF, so with seed 3, byte 0 is 3 and byte 251 is 1761 & 0xFF =
// 225. The i/251 term shifts the run every 251 bytes, so a slice taken at the wrong offset is
// unlikely to match.
std::string Pattern(int64_t size, int seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed + i / 251) & 0xFF);
  return bytes;
}

class BufferRouteTest : public ::testing::Test {
 protected:
  // PFS05.bin is a directory so the read fails with a 500, and PFS04.bin is never written so its
  // request gets a 404.
  void SetUp() override {
    Write("PFS03.bin", Pattern(kSmall, 3));
    Write("PFS07.bin", Pattern(kLarge, 7));
    Write("PFS00.bin", Pattern(10, 0));
    std::filesystem::create_directory(PathFromUtf8(folder_.File("PFS05.bin")));
    ScanServer::SetBufferFolderForTest(Folder());
  }
  // The server's folder setting outlives the fixture, so it is cleared before TempFolder removes
  // the folder.
  void TearDown() override { ScanServer::SetBufferFolderForTest(""); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(PathFromUtf8(folder_.File(name)), std::ios::binary) << bytes;
  }
  // The folder is given with a trailing separator; the 404 text is expected as this string
  // followed directly by PFS04.bin.
  std::string Folder() const { return folder_.Path() + static_cast<char>(std::filesystem::path::preferred_separator); }

  TestSupport::TempFolder folder_;
};

struct BufferCase {
  const char* Name;
  const char* Query;
  std::string StatusLine;
  // File, Offset and Count are checked only when Text is null.
  int File;  // for a 200 reply: the file, first byte and count
  int64_t Offset;
  int64_t Count;
  const char* Text;  // for a text reply: the body, "{path}" standing for the file's path
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const BufferCase& c) { return out << c.Name; }

class BufferRouteCaseTest : public BufferRouteTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferRouteCaseTest, Replies) {
  const BufferCase& c = GetParam();
  MemoryStream stream;
  ScanServer::HandleBuffer(stream, c.Query);
  EXPECT_EQ(stream.StatusLine(), c.StatusLine);
  if (c.Text) {
    std::string text = c.Text;
    const size_t at = text.find("{path}");
    if (at != std::string::npos) text.replace(at, 6, Folder() + "PFS04.bin");
    EXPECT_EQ(stream.Body(), text);
    return;
  }
  // The same size is expected in X-File-Size, and it picks which Pattern the body is cut from.
  const int64_t size = c.File == 3 ? kSmall : c.File == 7 ? kLarge : 10;
  EXPECT_EQ(stream.Header(),
            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(c.Count) +
                "\r\nX-File: PFS0" + std::to_string(c.File) + ".bin\r\nX-File-Size: " + std::to_string(size) +
                "\r\nX-Offset: " + std::to_string(c.Offset) + "\r\nConnection: close\r\n\r\n");
  // EXPECT_TRUE keeps a failing comparison of up to 10 MiB out of the output.
  EXPECT_TRUE(stream.Body() == Pattern(size, c.File).substr(c.Offset, c.Count)) << "body differs";
}

// As shown here, a negative offset or a zero length fall back to 0 and 65536, a length past the
// end stops at the end (99990 + 100 gives 10), and a non-numeric file number reads as 0. An offset
// at or beyond the size, even INT64 max, is a 400.
INSTANTIATE_TEST_SUITE_P(
    Queries, BufferRouteCaseTest,
    ::testing::Values(
        BufferCase{"Defaults", "file=3", "HTTP/1.0 200 OK", 3, 0, 65536, nullptr},
        BufferCase{"NegativeOffsetZeroLength", "file=3&offset=-4&length=0", "HTTP/1.0 200 OK", 3, 0, 65536, nullptr},
        BufferCase{"ShortAtTheEnd", "file=3&offset=99990&length=100", "HTTP/1.0 200 OK", 3, 99990, 10, nullptr},
        BufferCase{"LengthCutTo10MiB", "file=7&length=99999999", "HTTP/1.0 200 OK", 7, 0, 10485760, nullptr},
        BufferCase{"Offset64Bit", "file=7&offset=4194304&length=3", "HTTP/1.0 200 OK", 7, 4194304, 3, nullptr},
        BufferCase{"FileNotANumberIsZero", "file=abc", "HTTP/1.0 200 OK", 0, 0, 10, nullptr},
        BufferCase{"FileTen", "file=10", "HTTP/1.0 400 Bad Request", 0, 0, 0, "file must be 0-9 (maps to PFS0{N}.bin)"},
        BufferCase{"FileMinusOne", "file=-1", "HTTP/1.0 400 Bad Request", 0, 0, 0,
                   "file must be 0-9 (maps to PFS0{N}.bin)"},
        BufferCase{"OffsetAtTheSize", "file=3&offset=100000", "HTTP/1.0 400 Bad Request", 0, 0, 0,
                   "offset=100000 >= file size 100000"},
        BufferCase{"OffsetFarBeyond", "file=3&offset=9223372036854775807", "HTTP/1.0 400 Bad Request", 0, 0, 0,
                   "offset=9223372036854775807 >= file size 100000"},
        BufferCase{"Missing", "file=4", "HTTP/1.0 404 Not Found", 0, 0, 0, "Buffer file not found: {path}"}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return std::string(info.param.Name); });

// A path that exists but cannot be read as a file gives a 500 whose body begins with the read
// error prefix.
TEST_F(BufferRouteTest, DirectoryIsAReadError) {
  MemoryStream stream;
  ScanServer::HandleBuffer(stream, "file=5");
  EXPECT_EQ(stream.StatusLine(), "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(stream.Body().rfind("Error reading buffer: ", 0), 0u) << stream.Body();
}

// With the stream set to go away after 5000 bytes, HandleBuffer lets StreamError escape instead of
// finishing the reply.
TEST_F(BufferRouteTest, ClientGoneMidStreamEndsTheRequest) {
  MemoryStream stream;
  stream.GoAwayAfter(5000);
  EXPECT_THROW(ScanServer::HandleBuffer(stream, "file=7&length=1000000"), StreamError);
}

}  // namespace
