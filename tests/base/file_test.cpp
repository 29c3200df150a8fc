#include "base/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/path_text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using TestSupport::TempFolder;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The message of what the call threw, or "" when it threw nothing.
template <typename Call>
std::string Failure(Call call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

TEST(File, WholeFilesRoundTripUnderANonAsciiName) {
  TempFolder folder;
  const std::string path = folder.File("r\xC3\xB6ll.bin");
  WriteFileBytes(path, "abc", 3);
  EXPECT_EQ(Text(ReadFileBytes(path)), "abc");
  WriteFileBytes(path, "xy", 2);  // replaced, not overwritten in place
  EXPECT_EQ(ReadFileText(path), "xy");
  WriteFileBytes(path, "", 0);
  EXPECT_EQ(ReadFileText(path), "");
}

TEST(File, PositionedReadsAndWrites) {
  TempFolder folder;
  File file = File::Open(folder.File("a.bin"), FileOpenMode::CreateReadWrite);
  file.WriteAt(4, "tail", 4);
  file.WriteAt(0, "head", 4);
  EXPECT_EQ(file.Size(), 8u);
  char buffer[8] = {};
  file.ReadAt(2, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "adta");
  EXPECT_EQ(file.ReadSomeAt(6, buffer, 8), 2u);  // short only at the end
  EXPECT_EQ(Failure([&] { file.ReadAt(6, buffer, 3); }), "Unexpected end of file: " + folder.File("a.bin"));
  file.Close();
  file.Close();  // a second close does nothing
  EXPECT_FALSE(file.IsOpen());
}

// Offsets past 4 GiB in every build; the gap stays a hole on the file systems the tests run on.
TEST(File, OffsetsPastFourGigabytes) {
  TempFolder folder;
  const uint64_t far = (uint64_t{5} << 30) + 3;
  File file = File::Open(folder.File("big.bin"), FileOpenMode::CreateReadWrite);
  file.WriteAt(far, "z", 1);
  EXPECT_EQ(file.Size(), far + 1);
  char got = 0;
  file.ReadAt(far, &got, 1);
  EXPECT_EQ(got, 'z');
}

TEST(File, AppendAddsAtTheEndAndSequentialWritesFollowEachOther) {
  TempFolder folder;
  const std::string path = folder.File("log.txt");
  {
    File log = File::Open(path, FileOpenMode::CreateLog);
    log.Write("one ", 4);
    log.Write("two ", 4);
    log.Close();
  }
  for (const char* piece : {"three ", "four"}) {
    File append = File::Open(path, FileOpenMode::Append);
    append.Write(piece, std::char_traits<char>::length(piece));
    append.Close();
  }
  EXPECT_EQ(ReadFileText(path), "one two three four");
  File::Open(path, FileOpenMode::CreateLog).Close();  // created anew: emptied
  EXPECT_EQ(ReadFileText(path), "");
}

TEST(File, FailuresNameTheFile) {
  TempFolder folder;
  const std::string missing = folder.File("missing.bin");
  EXPECT_EQ(Failure([&] { ReadFileBytes(missing); }).rfind("Cannot open file: " + missing + " (", 0), 0u);
  EXPECT_EQ(Failure([&] { File::Open(missing, FileOpenMode::OpenReadWrite); }).rfind("Cannot open file: ", 0), 0u);
  EXPECT_NE(Failure([&] { WriteFileBytes(folder.File("no/such/folder/x.bin"), "x", 1); }), "");
}

// What is not a regular file is refused at once, with its own reason, before anything is allocated or read.
struct RefusalCase {
  const char* name;
  std::string (*make)(const TempFolder& folder);  // returns the path to open
  uint64_t maxBytes;
  const char* message;  // follows "<path>"
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase kRefusals[] = {
    {"Directory",
     [](const TempFolder& folder) {
       std::filesystem::create_directories(PathFromUtf8(folder.File("calibration.bin")));
       return folder.File("calibration.bin");
     },
     kMaxWholeFileBytes, "Cannot open file: <path> (a directory)"},
    {"BeyondTheBound",
     [](const TempFolder& folder) {
       File file = File::Open(folder.File("calibration.bin"), FileOpenMode::CreateReadWrite);
       file.WriteAt(4095, "x", 1);
       return folder.File("calibration.bin");
     },
     4000, "File too large: <path> (4096 bytes, at most 4000)"},
#ifdef _WIN32
    {"Device", [](const TempFolder&) { return std::string("NUL"); }, kMaxWholeFileBytes,
     "Cannot open file: <path> (not a regular file)"},
#else
    {"Fifo",
     [](const TempFolder& folder) {
       EXPECT_EQ(mkfifo(folder.File("weights.bin").c_str(), 0600), 0);
       return folder.File("weights.bin");
     },
     kMaxWholeFileBytes, "Cannot open file: <path> (not a regular file)"},
#endif
};

class Refused : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, WholeFileReadsRefuseWithTheirOwnMessage) {
  TempFolder folder;
  const std::string path = GetParam().make(folder);
  std::string expected = GetParam().message;
  expected.replace(expected.find("<path>"), 6, path);
  EXPECT_EQ(Failure([&] { ReadFileBytes(path, GetParam().maxBytes); }), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

#ifdef _WIN32
// Exclusive modes keep every other opener out while the file is written; a log admits readers that let it write
// on (as a viewer does), never a second writer.
TEST(File, ExclusiveModesShareWithNobody) {
  TempFolder folder;
  const std::string path = folder.File("roll.tif");
  File writer = File::Open(path, FileOpenMode::CreateReadWrite);
  writer.WriteAt(0, "roll", 4);
  EXPECT_NE(Failure([&] { File::Open(path, FileOpenMode::OpenRead); }), "");
  EXPECT_EQ(ReadFileBytes(PathFromUtf8(path)), "");  // a reader that shares writing is kept out too
  writer.Close();
  File log = File::Open(path, FileOpenMode::CreateLog);
  log.Write("line", 4);
  EXPECT_EQ(ReadFileBytes(PathFromUtf8(path)), "line");
  EXPECT_NE(Failure([&] { File::Open(path, FileOpenMode::CreateLog); }), "");
  EXPECT_NE(Failure([&] { File::Open(path, FileOpenMode::Append); }), "");
}

// Another program's file is read while that program still writes it; the writer is not kept out either.
TEST(File, SharedReadingLetsTheWriterGoOn) {
  TempFolder folder;
  const std::string path = folder.File("save.bmp");
  File writer = File::Open(path, FileOpenMode::Append);
  writer.Write("first", 5);
  EXPECT_NE(Failure([&] { File::Open(path, FileOpenMode::OpenRead); }), "");
  const File reader = File::Open(path, FileOpenMode::OpenReadShared);
  writer.Write("+more", 5);
  char bytes[10] = {};
  EXPECT_EQ(reader.ReadSomeAt(0, bytes, sizeof bytes), 10u);
  EXPECT_EQ(std::string(bytes, 10), "first+more");
}
#endif

}  // namespace
