/*
 * Checks FileStream, an iostream over a file with its own buffer size, by replaying random writes,
 * reads and seeks against a plain byte vector and then comparing the file. The same sequence runs
 * with buffers of 1, 7, 4096 and 131072 bytes, so transfers smaller than, equal to and larger than
 * the buffer all occur. Other tests cover offsets above 32 bits, the error text for a missing
 * file, and either exclusive sharing or full-device errors depending on the platform.
 */
#include "base/file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  std::string File(const char* name) const { return folder.File(name); }
  TestSupport::TempFolder folder;
};

struct BufferCase {
  std::string name;
  // Passed to the FileStream constructor as its buffer size.
  size_t bufferSize;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class FileStreamAgainstModel : public FileStreamTest, public ::testing::WithParamInterface<BufferCase> {};

// Random writes, reads and seeks of all sizes against a plain byte vector: whatever the buffer holds, every read
// sees the last write and the file ends up equal to the model.
TEST_P(FileStreamAgainstModel, RandomOperationsMatchAPlainByteVector) {
  const std::string path = File("model.bin");
  std::vector<char> model;
  // A fixed seed keeps the operation sequence the same on every run.
  std::mt19937 random(12345);
  {
    FileStream stream(path, FileOpenMode::CreateReadWrite, GetParam().bufferSize);
    int64_t position = 0;
    // The sizes fall on both sides of the smaller buffers and of 4096, and the largest exceeds the
    // biggest buffer.
    const size_t sizes[] = {1, 2, 17, 4095, 4096, 70000, 200000};
    for (int step = 0; step < 400; ++step) {
      const size_t size = sizes[random() % 7];
      // Cases 0 and 1 both write, so writes are twice as likely as reads or seeks.
      switch (random() % 4) {
        case 0:
        case 1: {  // write
          std::vector<char> bytes(size);
          for (char& b : bytes) b = static_cast<char>(random());
          stream.write(bytes.data(), static_cast<std::streamsize>(size));
          // A write past the end zero-fills the gap in the model, matching what the file reads
          // back after a seek past its end.
          if (model.size() < position + size) model.resize(position + size, 0);
          std::copy(bytes.begin(), bytes.end(), model.begin() + position);
          position += static_cast<int64_t>(size);
          break;
        }
        case 2: {  // read
          std::vector<char> bytes(size);
          // Clears any eof left by an earlier short read, so this read is actually attempted.
          stream.clear();
          stream.read(bytes.data(), static_cast<std::streamsize>(size));
          // A read at or past the end returns nothing; otherwise the bytes left cap it, so asking
          // for 17 bytes at 10 before the end gives 10.
          const size_t expected = position < static_cast<int64_t>(model.size())
                                      ? std::min(size, model.size() - static_cast<size_t>(position))
                                      : 0;
          ASSERT_EQ(static_cast<size_t>(stream.gcount()), expected) << "step " << step;
          ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + expected, model.begin() + position));
          position += static_cast<int64_t>(expected);
          // A short read sets eof and fail; clearing them keeps the next write and tellp working.
          stream.clear();
          break;
        }
        default: {  // seek, sometimes past the end
          // The new position can land up to 4999 bytes past the end.
          position = static_cast<int64_t>(random() % (model.size() + 5000));
          if (random() % 2) {
            // Either seek moves the one shared position that tellp checks below.
            stream.seekp(position);
          } else {
            stream.seekg(position);
          }
          break;
        }
      }
      // Reads and writes share one position, so tellp must follow reads as well as writes.
      ASSERT_EQ(static_cast<int64_t>(stream.tellp()), position) << "step " << step;
    }
    // Close flushes the buffer before the file size is checked.
    stream.Close();
  }
  ASSERT_EQ(fs::file_size(PathFromUtf8(path)), model.size());
  FileStream check(path, FileOpenMode::OpenRead, 4096);
  std::vector<char> bytes(model.size());
  check.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(bytes, model);
}

INSTANTIATE_TEST_SUITE_P(Buffers, FileStreamAgainstModel,
                         ::testing::Values(BufferCase{"OneByte", 1}, BufferCase{"Odd", 7},
                                           BufferCase{"Page", 4096}, BufferCase{"FullRoll", 131072}),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST_F(FileStreamTest, OffsetsPastFourGigabytesReachTheFile) {
  const std::string path = File("far.bin");
  // 2^32 + 5, beyond what a 32-bit offset can hold.
  const int64_t far = (int64_t{1} << 32) + 5;
  {
    FileStream stream(path, FileOpenMode::CreateReadWrite, 4096);
    stream.seekp(far);
    stream.write("Z", 1);
    EXPECT_EQ(static_cast<int64_t>(stream.tellp()), far + 1);
    stream.seekg(far);
    EXPECT_EQ(stream.get(), 'Z');
    stream.Close();
  }
  EXPECT_EQ(fs::file_size(PathFromUtf8(path)), static_cast<uintmax_t>(far + 1));
}

TEST_F(FileStreamTest, MissingFileIsAClearError) {
  try {
    FileStream stream(File("missing.bin"), FileOpenMode::OpenRead, 4096);
    FAIL() << "opened a missing file";
  } catch (const std::runtime_error& error) {
    // The message must begin with "Cannot open file: " and the path; more text may follow.
    EXPECT_EQ(std::string(error.what()).rfind("Cannot open file: " + File("missing.bin"), 0), 0u) << error.what();
  }
}

#ifdef _WIN32
TEST_F(FileStreamTest, FileBeingWrittenIsSharedWithNobody) {
  const std::string path = File("exclusive.bin");
  FileStream writer(path, FileOpenMode::CreateReadWrite, 4096);
  EXPECT_THROW(FileStream(path, FileOpenMode::OpenRead, 4096), std::runtime_error);
  writer.Close();
  EXPECT_NO_THROW(FileStream(path, FileOpenMode::OpenRead, 4096));
}
#else
TEST_F(FileStreamTest, FullDiskSurfacesFromWriteOrClose) {
  // /dev/full takes every open and refuses every write with ENOSPC.
  FileStream stream("/dev/full", FileOpenMode::OpenReadWrite, 4096);
  // Three bytes fit in the buffer, so the write succeeds and the error only appears when Close
  // flushes.
  stream.write("abc", 3);  // buffered
  EXPECT_THROW(stream.Close(), std::runtime_error);
  FileStream direct("/dev/full", FileOpenMode::OpenReadWrite, 4096);
  const std::vector<char> big(10000, 'x');
  // 10000 bytes exceed the 4096-byte buffer, so the write reaches the device and throws at once.
  EXPECT_THROW(direct.write(big.data(), static_cast<std::streamsize>(big.size())), std::runtime_error);
}
#endif

}  // namespace
