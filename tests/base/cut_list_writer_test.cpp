/*
 * Drives CutListWriter, a process-wide writer with static calls, through its life cycle. Init
 * opens a folder and a cutlist.jsonl inside it; OneShot, LoopStart and LoopStop append one JSON
 * line each; RegisterClip writes a named clip file once per opening; Shutdown closes it all.
 * Before Init, after a failed Init and after Shutdown, the calls exercised here are dropped
 * without any output. The fixture fixes the clock so timestamps are known and always shuts the
 * writer down, because its state outlives each test.
 */
#include "base/cut_list_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/path_text.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

// A fixed millisecond value, so every line's timestamp_ms is known in advance.
int64_t FixedClock() { return 1767225600123; }

std::string Text(const std::string& path) { return ReadFileText(path); }

class CutListWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { CutListWriter::SetClockForTest(FixedClock); }
  // Shutting down first keeps a test that fails midway from leaving the writer open for the next
  // one; the real clock is restored afterwards.
  void TearDown() override {
    CutListWriter::Shutdown();
    CutListWriter::SetClockForTest(nullptr);
  }
  TestSupport::ConsoleCapture console;
  TestSupport::TempFolder folder;
};

TEST_F(CutListWriterTest, NeverOpenedItRecordsNothingAndStaysSilent) {
  EXPECT_FALSE(CutListWriter::IsActive());
  CutListWriter::OneShot("trigger:ScanPressed", "trigger_ScanPressed.wav");
  CutListWriter::LoopStart("loop:Ready", "loop_Ready.wav");
  CutListWriter::LoopStop("loop:Ready");
  const std::array<uint8_t, 3> bytes{1, 2, 3};
  CutListWriter::RegisterClip("loop_Ready.wav", bytes);
  CutListWriter::Shutdown();
  // Nothing was opened, so the temporary folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Dir()));
  EXPECT_TRUE(console.Lines().empty()) << console.All();
}

TEST_F(CutListWriterTest, EveryEventIsOneLineInCallOrder) {
  // This folder does not exist yet, so Init has to create it along with its parent.
  const std::string dir = folder.File("capture/session_0019B4D39E47B");
  CutListWriter::Init(dir);
  ASSERT_TRUE(CutListWriter::IsActive());
  // The announced path is the absolute form of the folder with cutlist.jsonl appended.
  const std::string file = PathToUtf8(std::filesystem::absolute(PathFromUtf8(dir) / "cutlist.jsonl"));
  EXPECT_EQ(console.Lines(), std::vector<std::string>{"[CUTLIST] Writing to " + file});

  CutListWriter::LoopStart("loop:Ready", "loop_Ready.wav");
  CutListWriter::LoopStop("loop:Ready");
  CutListWriter::OneShot("chord:Scanning+FilmDataArrived", "chord_Scanning_FilmDataArrived.wav");
  // Every line reaches the disk at once: the video writer may read the file while the run goes on.
  EXPECT_EQ(Text(file),
            "{\"type\":\"loop_start\",\"sound\":\"loop:Ready\",\"timestamp_ms\":1767225600123,\"wav\":\"loop_Ready.wav\"}\r\n"
            "{\"type\":\"loop_stop\",\"sound\":\"loop:Ready\",\"timestamp_ms\":1767225600123}\r\n"
            "{\"type\":\"oneshot\",\"sound\":\"chord:Scanning+FilmDataArrived\",\"timestamp_ms\":1767225600123,"
            "\"wav\":\"chord_Scanning_FilmDataArrived.wav\"}\r\n");

  CutListWriter::Shutdown();
  EXPECT_FALSE(CutListWriter::IsActive());
  EXPECT_EQ(console.Lines().back(), "[CUTLIST] Shutdown");
  // Independent reader: every line is a JSON object of the expected members.
  const std::string command = "jq -c '[.type,.sound,.timestamp_ms,.wav]' '" + file + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  // pclose returns jq's exit status; a nonzero value means some line did not parse.
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out,
            "[\"loop_start\",\"loop:Ready\",1767225600123,\"loop_Ready.wav\"]\n"
            "[\"loop_stop\",\"loop:Ready\",1767225600123,null]\n"
            "[\"oneshot\",\"chord:Scanning+FilmDataArrived\",1767225600123,\"chord_Scanning_FilmDataArrived.wav\"]\n");
}

// Init truncates an existing cut list, so the earlier one-shot line is gone after the second
// opening.
TEST_F(CutListWriterTest, AReopenedListStartsEmpty) {
  CutListWriter::Init(folder.Path());
  CutListWriter::OneShot("trigger:EjectPressed", "trigger_EjectPressed.wav");
  CutListWriter::Shutdown();
  CutListWriter::Init(folder.Path());
  CutListWriter::Shutdown();
  EXPECT_EQ(Text(folder.File("cutlist.jsonl")), "");
}

TEST_F(CutListWriterTest, AClipIsStoredOncePerOpeningWithTheFirstBytes) {
  CutListWriter::Init(folder.Path());
  const std::vector<uint8_t> first{'R', 'I', 'F', 'F', 1, 2};
  const std::vector<uint8_t> second{'R', 'I', 'F', 'F', 9};
  CutListWriter::RegisterClip("loop_Ready.wav", first);
  // Deleting the file and registering the same name again shows whether the writer rewrites it. It
  // must not, because the name is already recorded as stored.
  std::filesystem::remove(folder.Dir() / "loop_Ready.wav");
  CutListWriter::RegisterClip("loop_Ready.wav", second);
  EXPECT_FALSE(std::filesystem::exists(folder.Dir() / "loop_Ready.wav")) << "written twice";
  // Names are compared case-sensitively.
  CutListWriter::RegisterClip("LOOP_Ready.wav", second);
  EXPECT_EQ(ReadFileBytes(folder.File("LOOP_Ready.wav")), second);

  // A new opening forgets what was stored and replaces the file.
  CutListWriter::Shutdown();
  CutListWriter::Init(folder.Path());
  CutListWriter::RegisterClip("loop_Ready.wav", second);
  EXPECT_EQ(ReadFileBytes(folder.File("loop_Ready.wav")), second);
}

TEST_F(CutListWriterTest, AFailedClipWriteIsTriedAgain) {
  CutListWriter::Init(folder.Path());
  // A directory with the clip's name makes the write fail. The name must not then be recorded as
  // stored, so the second call writes the file.
  std::filesystem::create_directory(folder.Dir() / "busy.wav");  // a folder in the way
  const std::vector<uint8_t> bytes{'R', 'I', 'F', 'F'};
  CutListWriter::RegisterClip("busy.wav", bytes);
  std::filesystem::remove(folder.Dir() / "busy.wav");
  CutListWriter::RegisterClip("busy.wav", bytes);
  EXPECT_EQ(ReadFileBytes(folder.File("busy.wav")), bytes);
}

TEST_F(CutListWriterTest, AFolderThatCannotBeMadeLeavesTheWriterClosed) {
  WriteFileBytes(folder.File("plain-file"), "x", 1);
  // The parent is a plain file, so the folder cannot be created.
  CutListWriter::Init(folder.File("plain-file/capture"));
  EXPECT_FALSE(CutListWriter::IsActive());
  ASSERT_EQ(console.CountStartingWith("[CUTLIST] Init failed: "), 1u) << console.All();
  EXPECT_NE(console.Lines().front().find("plain-file"), std::string::npos) << "the reason names the folder";

  console.Clear();
  CutListWriter::OneShot("trigger:ScanPressed", "trigger_ScanPressed.wav");
  const std::vector<uint8_t> bytes{1};
  CutListWriter::RegisterClip("trigger_ScanPressed.wav", bytes);
  CutListWriter::Shutdown();
  EXPECT_TRUE(console.Lines().empty()) << console.All();
  // Only the plain file remains, so nothing was written after the failed Init.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Dir()), {}), 1);
}

// After Shutdown the file stays in place but empty; later events and clips do not reopen it.
TEST_F(CutListWriterTest, EventsAfterShutdownAreDropped) {
  CutListWriter::Init(folder.Path());
  CutListWriter::Shutdown();
  CutListWriter::OneShot("trigger:ScanPressed", "trigger_ScanPressed.wav");
  const std::vector<uint8_t> bytes{1};
  CutListWriter::RegisterClip("trigger_ScanPressed.wav", bytes);
  EXPECT_EQ(Text(folder.File("cutlist.jsonl")), "");
  EXPECT_FALSE(std::filesystem::exists(folder.Dir() / "trigger_ScanPressed.wav"));
}

// Four threads of 200 events each give 800 lines, and every line is checked to start and end like
// one whole oneshot record.
TEST_F(CutListWriterTest, LinesFromManyThreadsNeverInterleave) {
  CutListWriter::Init(folder.Path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) CutListWriter::OneShot("trigger:T" + std::to_string(t), "trigger_T.wav");
    });
  }
  for (std::thread& thread : threads) thread.join();
  CutListWriter::Shutdown();
  const std::string text = Text(folder.File("cutlist.jsonl"));
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.rfind("{\"type\":\"oneshot\",\"sound\":\"trigger:T", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with(",\"timestamp_ms\":1767225600123,\"wav\":\"trigger_T.wav\"}")) << line;
    ++lines;
    start = end + 2;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
