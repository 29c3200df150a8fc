/*
 * Drives TimestampWriter with a recording console, an in-memory log file that can be made to fail,
 * and a screenshot counter, under a fake clock set through CutListWriter. Each line waits until a
 * different line or a flush arrives, so that a run of identical lines can be folded into one with
 * a repeat count and the upper-case hex milliseconds of its first arrival. Emitted lines reach the
 * console without an ending and the file with CRLF. The fixture swaps the clock in SetUp and
 * restores the real one in TearDown.
 */
#include "base/timestamp_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cut_list_writer.h"

namespace {

// 2026-05-01 19:54:47.000 UTC
constexpr int64_t kStart = 1777665287000;
// Global so the plain function pointer FakeClock can read it; tests move time by adding to it.
int64_t g_now = kStart;
int64_t FakeClock() { return g_now; }

class RecordingWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view text) override { lines.emplace_back(text); }
  void Write(std::string_view text) override { raw += text; }
  void Flush() override { ++flushes; }
  std::vector<std::string> lines;
  std::string raw;
  int flushes = 0;
};

// Points at fixture fields so a test can flip the failure flag and read the bytes mid-test;
// returning false stands for a failed write.
class MemoryLogFile final : public LogFile {
 public:
  explicit MemoryLogFile(std::string* bytes, bool* fail) : bytes_(bytes), fail_(fail) {}
  bool Append(std::string_view bytes) override {
    if (*fail_) return false;
    bytes_->append(bytes);
    return true;
  }

 private:
  std::string* bytes_;
  bool* fail_;
};

class CountingScreenshots final : public IScreenshotCapture {
 public:
  void Capture(std::string_view reason) override { reasons.emplace_back(reason); }
  std::vector<std::string> reasons;
};

// SetUp resets g_now because the global keeps its value from one test to the next.
class TimestampWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = kStart;
    CutListWriter::SetClockForTest(FakeClock);
    console = std::make_shared<RecordingWriter>();
    writer = std::make_unique<TimestampWriter>(console, std::make_unique<MemoryLogFile>(&file, &fileFails),
                                               &screenshots);
  }
  void TearDown() override { CutListWriter::SetClockForTest(nullptr); }

  std::shared_ptr<RecordingWriter> console;
  std::string file;
  bool fileFails = false;
  CountingScreenshots screenshots;
  // Declared last so it is destroyed first, while the file string, failure flag and screenshot
  // counter it points to still exist.
  std::unique_ptr<TimestampWriter> writer;
};

TEST_F(TimestampWriterTest, LineCarriesUpperCaseHexMillisecondsOfFirstArrival) {
  writer->WriteLine("[SAVE] hello");
  // Moving the clock before Flush shows that the stamp is the time the line arrived, not the time
  // it was written out.
  g_now += 5000;
  writer->Flush();
  ASSERT_EQ(console->lines.size(), 1u);
  EXPECT_EQ(console->lines[0], "19DE51BA358 [SAVE] hello");
  EXPECT_EQ(file, "19DE51BA358 [SAVE] hello\r\n");
  EXPECT_EQ(screenshots.reasons, std::vector<std::string>{"log"});
}

TEST_F(TimestampWriterTest, IdenticalRunIsFoldedWithTheTimeOfItsFirstLine) {
  writer->WriteLine("a");
  g_now += 1;
  writer->WriteLine("a");
  writer->WriteLine("a");
  // 1 + 16 = 17 ms, hex 0x11, so "b" is stamped 0x...358 + 0x11 = 0x...369 while the folded "a"
  // run keeps its first line's time.
  g_now += 16;
  writer->WriteLine("b");
  // "b" waits for a different line or a flush.
  ASSERT_EQ(console->lines.size(), 1u);
  EXPECT_EQ(console->lines[0], "19DE51BA358 a  (repeated 3x)");
  writer->Flush();
  ASSERT_EQ(console->lines.size(), 2u);
  EXPECT_EQ(console->lines[1], "19DE51BA369 b");
  EXPECT_EQ(file, "19DE51BA358 a  (repeated 3x)\r\n19DE51BA369 b\r\n");
}

TEST_F(TimestampWriterTest, SeparatedRepeatsStaySeparateLines) {
  writer->WriteLine("A");
  writer->WriteLine("B");
  writer->WriteLine("A");
  writer->Flush();
  // Only adjacent repeats fold; a different line in between ends the run.
  EXPECT_EQ(console->lines, (std::vector<std::string>{"19DE51BA358 A", "19DE51BA358 B", "19DE51BA358 A"}));
}

TEST_F(TimestampWriterTest, WriteReachesTheConsoleOnly) {
  writer->Write("progress 50%");
  writer->Flush();
  EXPECT_EQ(console->raw, "progress 50%");
  EXPECT_TRUE(console->lines.empty());
  EXPECT_TRUE(file.empty());
  EXPECT_GE(console->flushes, 1);
}

// "first" waits, "second" writes out "first", and "third" writes out "second" while the file
// fails, so the console receives "second", then the failure notice, then "third" at the flush.
TEST_F(TimestampWriterTest, FailingFileIsDroppedWithoutThrowing) {
  writer->WriteLine("first");
  writer->WriteLine("second");
  fileFails = true;
  EXPECT_NO_THROW(writer->WriteLine("third"));  // emits "second": the file write fails here
  fileFails = false;
  EXPECT_NO_THROW(writer->Flush());
  EXPECT_EQ(file, "19DE51BA358 first\r\n");  // nothing after the failure, not even once the file recovers
  ASSERT_EQ(console->lines.size(), 4u);
  EXPECT_EQ(console->lines[1], "19DE51BA358 second");
  EXPECT_NE(console->lines[2].find("[LOG] Log file write failed"), std::string::npos);
  EXPECT_EQ(console->lines[3], "19DE51BA358 third");
}

TEST_F(TimestampWriterTest, PendingLineIsWrittenAtTeardown) {
  writer->WriteLine("last words");
  // Destroying the writer writes out the line still waiting.
  writer.reset();
  EXPECT_EQ(file, "19DE51BA358 last words\r\n");
}

TEST(TimestampWriterFormat, LineForms) {
  EXPECT_EQ(TimestampWriter::FormatLine(0, "x", 1), "0 x");
  // A count of 1 adds no suffix; empty text still gets its separating space, giving two spaces
  // before the suffix.
  EXPECT_EQ(TimestampWriter::FormatLine(255, "", 2), "FF   (repeated 2x)");
  EXPECT_EQ(TimestampWriter::FormatLine(kStart, "é", 12), "19DE51BA358 é  (repeated 12x)");
}

}  // namespace
