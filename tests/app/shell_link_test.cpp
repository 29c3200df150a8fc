/*
 * Checks the shell link writer three ways: byte by byte against a fixed layout, through the
 * separate lnkinfo reader when it is installed, and on non-ASCII paths and rewriting. Each test
 * writes into the fixture's folder, reads the file back with ReadFileBytes and picks fields with
 * U32At, so every offset in the assertions is an absolute file offset.
 */
#include "app/shell_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Reads four bytes at offset as a little-endian value, building it from byte offset+3 down to
// offset; bytes.at throws std::out_of_range on a file that is too short, so a truncated link fails
// the test instead of reading past the end.
uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(offset + i));
  return value;
}

// Runs a command and returns its standard output.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty string also stands for failure, which the lnkinfo test reads as the tool being
  // absent.
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

class ShellLinkTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture, and so a new TempFolder, for each test; folder can use temp
  // because members are initialised in declaration order.
  TestSupport::TempFolder temp;
  fs::path folder = temp.Dir();
};

TEST_F(ShellLinkTest, XpLinkToAScanFolderHasTheExpectedLayout) {
  const fs::path link = folder / "latest.lnk";
  PakonScan::WriteShellLink(link.string(), "C:\\output\\2026-03-14-091502");
  const std::string bytes = ReadFileBytes(link);

  // From 120 on come the one-byte empty volume label, the 28-byte path with its NUL and the
  // one-byte empty suffix: 120 + 1 + 28 + 1 = 150.
  ASSERT_EQ(bytes.size(), 150u);  // 27 characters, n = 28
  EXPECT_EQ(U32At(bytes, 0), 0x4Cu);
  EXPECT_EQ(bytes.substr(4, 16), std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16));
  EXPECT_EQ(U32At(bytes, 20), 0x2u);   // HasLinkInfo only
  EXPECT_EQ(U32At(bytes, 24), 0x10u);  // a directory
  EXPECT_EQ(bytes.substr(28, 32), std::string(32, '\0'));  // times, size, icon
  EXPECT_EQ(U32At(bytes, 60), 1u);     // normal window
  EXPECT_EQ(bytes.substr(64, 12), std::string(12, '\0'));
  // LinkInfo runs from 76 to the end of the file, 150 - 76 = 74; the offsets below are relative to
  // 76, so the volume block is at 76 + 28 = 104, the path at 76 + 45 = 121 and the suffix at 76 +
  // 73 = 149.
  EXPECT_EQ(U32At(bytes, 76), 74u);    // LinkInfoSize
  EXPECT_EQ(U32At(bytes, 80), 28u);
  EXPECT_EQ(U32At(bytes, 84), 1u);
  EXPECT_EQ(U32At(bytes, 88), 28u);
  EXPECT_EQ(U32At(bytes, 92), 45u);
  EXPECT_EQ(U32At(bytes, 96), 0u);
  EXPECT_EQ(U32At(bytes, 100), 73u);   // CommonPathSuffixOffset
  // The 17-byte volume block holds its size, drive type 3 (which lnkinfo reports as Fixed), serial
  // 0, label offset 16, and the empty label at 104 + 16 = 120.
  EXPECT_EQ(U32At(bytes, 104), 17u);
  EXPECT_EQ(U32At(bytes, 108), 3u);
  EXPECT_EQ(U32At(bytes, 112), 0u);
  EXPECT_EQ(U32At(bytes, 116), 16u);
  EXPECT_EQ(bytes.substr(120), std::string("\0C:\\output\\2026-03-14-091502\0\0", 30));
}

// lnkinfo's report as "name: value" pairs (its layout pads names with tabs).
std::map<std::string, std::string> ReportFields(const std::string& report) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(report);
  const char* const blanks = " \t";
  for (std::string line; std::getline(lines, line);) {
    // Splitting at the first colon keeps the drive letter's colon inside values such as the local
    // path; lines without a colon are skipped, and a name seen twice keeps its last value.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    name.erase(0, name.find_first_not_of(blanks));
    name.erase(name.find_last_not_of(blanks) + 1);
    // Only leading blanks are stripped from the value, so anything trailing on the line stays part
    // of it.
    value.erase(0, value.find_first_not_of(blanks));
    fields[name] = value;
  }
  return fields;
}

// An independent reader of the format: liblnk's lnkinfo.
TEST_F(ShellLinkTest, LnkinfoReadsTheLink) {
  // Skipped, not failed, when the shell cannot find lnkinfo.
  if (RunCommand("command -v lnkinfo").empty()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  const fs::path link = folder / "latest.lnk";
  PakonScan::WriteShellLink(link.string(), "C:\\output\\2026-03-14-091502");
  // stderr is merged into the report so lnkinfo's error lines, checked for "Unable" below, are
  // captured; the path is single-quoted for the shell.
  const std::string report = RunCommand("lnkinfo '" + link.string() + "' 2>&1");
  ASSERT_NE(report.find("Windows Shortcut information:"), std::string::npos) << report;
  EXPECT_EQ(report.find("Unable"), std::string::npos) << report;
  std::map<std::string, std::string> fields = ReportFields(report);
  EXPECT_EQ(fields["File attribute flags"], "0x00000010") << report;
  EXPECT_EQ(fields["Drive type"], "Fixed (3)") << report;
  EXPECT_EQ(fields["Drive serial number"], "0x00000000") << report;
  EXPECT_EQ(fields["Local path"], "C:\\output\\2026-03-14-091502") << report;
  EXPECT_EQ(fields["Creation time"], "Not set (0)") << report;
}

TEST_F(ShellLinkTest, CharactersBeyondAsciiBecomeQuestionMarks) {
  const fs::path link = folder / "latest.lnk";
  // é (two UTF-8 bytes) is one character; the emoji beyond U+FFFF is two UTF-16 units, as the shell counts them.
  PakonScan::WriteShellLink(link.string(), "D:\\caf\xc3\xa9\\\xf0\x9f\x8e\x9e");
  const std::string bytes = ReadFileBytes(link);
  // The é and each of the emoji's two UTF-16 units become one '?' each: 10 characters plus the
  // NUL, 11 bytes.
  const std::string expectedPath("D:\\caf?\\??\0", 11);
  // Same layout with another path length: 122 fixed bytes plus the path, the path starting at 121,
  // and LinkInfoSize 28 + 17 + 11 + 1 = 57.
  ASSERT_EQ(bytes.size(), 122u + expectedPath.size());
  EXPECT_EQ(bytes.substr(121, expectedPath.size()), expectedPath);
  EXPECT_EQ(U32At(bytes, 76), 46u + expectedPath.size());
}

TEST_F(ShellLinkTest, ReplacesAnOldLinkAndFailsLoudlyWhereItCannotWrite) {
  const fs::path link = folder / "latest.lnk";
  PakonScan::WriteShellLink(link.string(), "C:\\a-much-longer-folder-name-than-the-next-one");
  PakonScan::WriteShellLink(link.string(), "C:\\b");
  // "C:\b" is 4 characters plus a NUL, so 127 bytes; any tail left from the longer first link
  // would make the file bigger.
  EXPECT_EQ(ReadFileBytes(link).size(), 122u + 5u);
  // The parent folder does not exist, so the file cannot be opened and the call must throw rather
  // than return quietly.
  EXPECT_THROW(PakonScan::WriteShellLink((folder / "missing" / "latest.lnk").string(), "C:\\b"), std::runtime_error);
}

}  // namespace
