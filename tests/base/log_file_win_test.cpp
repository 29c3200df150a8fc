// Under Wine: the log writer against a real file, with the sharing rules a second copy of the program meets.
#include <windows.h>

#include <gtest/gtest.h>


#include "base/cut_list_writer.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "base/timestamp_writer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

int64_t FixedClock() { return 1777665287000; }

class NullWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

TEST(LogFileWin, TimestampWriterWritesCrLfUtf8ToARealFile) {
  CutListWriter::SetClockForTest(FixedClock);
  const TestSupport::TempFolder folder;
  const std::string path = folder.File("events.txt");
  {
    auto writer = TimestampWriter::Create(std::make_shared<NullWriter>(), path);
    writer->WriteLine("[LOG] caf\xc3\xa9");
    writer->WriteLine("[LOG] caf\xc3\xa9");
    writer->Flush();
    // While the writer holds the file, others may read it but not open it for writing.
    EXPECT_EQ(ReadFileBytes(PathFromUtf8(path)), "19DE51BA358 [LOG] caf\xc3\xa9  (repeated 2x)\r\n");
    EXPECT_THROW(OpenLogFile(path), std::runtime_error);
  }
  // Created anew at every start.
  TimestampWriter::Create(std::make_shared<NullWriter>(), path)->Flush();
  EXPECT_EQ(ReadFileBytes(PathFromUtf8(path)), "");
  CutListWriter::SetClockForTest(nullptr);
}

TEST(LogFileWin, LogDirectoryPrefersTheDesktop) {
  LogDirectory::ResetForTest();
  LogDirectory::Init();
  EXPECT_EQ(LogDirectory::Source(), "desktop");
  EXPECT_NE(LogDirectory::Path().find("NORVALE-DEVEREZ-LOGS"), std::string::npos);
  EXPECT_EQ(GetFileAttributesW(PathFromUtf8(LogDirectory::Path()).c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

}  // namespace
