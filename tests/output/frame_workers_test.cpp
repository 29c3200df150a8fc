// Frames saved on several workers: reported in frame order as one thread would report them, the same files byte
// for byte, and a stop that lets the frames already started finish.
#include "output/frame_workers.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "base/console.h"
#include "output/frame_save.h"
#include "output/tile_fallback.h"
#include "tests/output/save_test_support.h"

namespace {

namespace fs = std::filesystem;
using SavePipeline::FrameJobs;
using SavePipeline::FrameOutcome;
using SavePipeline::FrameReport;
using SaveTest::Message;

// --- The ordering itself, on jobs that finish in the reverse of their order.

struct OrderProbe {
  // Guards running, mostRunning and finished, which the save callbacks change from several workers
  // at once.
  std::mutex lock;
  std::vector<int32_t> finished;
  std::vector<int32_t> reported;
  // running counts the saves in progress, and mostRunning keeps its peak so the tests can compare
  // it with the inFlight limit.
  int32_t running = 0;
  int32_t mostRunning = 0;
};

// Builds jobs whose save of frame i sleeps 4 * (count - i) ms, so later frames finish sooner. With
// count 8, frame 0 sleeps 32 ms and frame 7 sleeps 4 ms.
FrameJobs ReversedJobs(OrderProbe& probe, int32_t count, int32_t workers, int32_t inFlight) {
  FrameJobs jobs;
  jobs.count = count;
  jobs.workers = workers;
  jobs.inFlight = inFlight;
  // Captures probe by reference, so the probe must outlive every call of these jobs.
  jobs.save = [&probe, count](int32_t i, SavePipeline::FrameBuffers&) {
    {
      std::lock_guard<std::mutex> hold(probe.lock);
      // Counts this save in and raises the peak. If three saves overlap, running reaches 3 and
      // mostRunning keeps that value after they end.
      probe.mostRunning = std::max(probe.mostRunning, ++probe.running);
    }
    // One line goes through the pipeline's log and one straight to the console, so the test sees
    // whether both kinds of output come out in frame order.
    SavePipeline::Log("[SAVE] frame " + std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * (count - i)));
    Console::WriteLine("[COLOR] frame " + std::to_string(i));
    // Marks the held report's thumbnail with the frame number, so the test can tell whose
    // thumbnail was the last one left.
    SavePipeline::HeldFrameReport()->Thumbnail()[0] = static_cast<uint8_t>(i);
    std::lock_guard<std::mutex> hold(probe.lock);
    --probe.running;
    probe.finished.push_back(i);
    return FrameOutcome{OrientDetect::OrientResult::Orient0, true};
  };
  // Records the order in which the pipeline reports frames. The tests expect 0, 1, 2 and so on,
  // whatever order the saves ended in.
  jobs.report = [&probe](int32_t i, const FrameOutcome&, FrameReport& report) {
    probe.reported.push_back(i);
    report.Release();
  };
  return jobs;
}

// Eight frames on four workers, with at most three in flight.
TEST(FramesInOrder, FramesFinishingOutOfOrderAreReportedInOrder) {
  SaveTest::SaveEnvironment env;
  OrderProbe probe;
  // SaveFramesInOrder returns the number of frames saved, here all 8.
  EXPECT_EQ(SavePipeline::SaveFramesInOrder(ReversedJobs(probe, 8, 4, 3)), 8);
  // Each frame's two lines are expected in frame order and in pairs, though the frames finish in
  // reverse.
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) {
    expected.push_back("[SAVE] frame " + std::to_string(i));
    expected.push_back("[COLOR] frame " + std::to_string(i));
  }
  EXPECT_EQ(env.console.Lines(), expected);
  EXPECT_EQ(probe.reported, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Had the saves run one at a time, finished would equal reported. The reversed sleeps make the
  // two differ only when frames overlap.
  EXPECT_NE(probe.finished, probe.reported) << "the frames never overlapped";
  // inFlight 3 caps the overlap, and a peak of at least two shows the work was spread over
  // workers.
  EXPECT_LE(probe.mostRunning, 3);
  EXPECT_GE(probe.mostRunning, 2);
  // The last frame's thumbnail was published last.
  EXPECT_EQ(SavePipeline::s_thumbnails.Acquire()[0], 7);
  // The lines went to the save log in the same order.
  const std::string log = SaveTest::FileText(env.Out() + "save_log.txt");
  // Compares positions in the save log file: frame 6's line must come before frame 7's.
  EXPECT_LT(log.find("[SAVE] frame 6"), log.find("[SAVE] frame 7"));
}

TEST(FramesInOrder, ASlowFrameHoldsUpNoOtherWorker) {
  // Frame 1 finishes only after every later frame has (or after 10 s): the other worker must go on through the
  // roll meanwhile instead of waiting for frame 1's turn to come.
  SaveTest::SaveEnvironment env;
  OrderProbe probe;
  constexpr int32_t kCount = 8;
  // Two workers and two in flight. The wrapper below makes frame 1 wait until the other seven
  // frames are finished.
  FrameJobs jobs = ReversedJobs(probe, kCount, 2, 2);
  std::condition_variable laterDone;
  // Keeps the plain save so the wrapper can call it after frame 1's wait.
  const auto save = jobs.save;
  jobs.save = [&](int32_t i, SavePipeline::FrameBuffers& buffers) {
    if (i == 1) {
      std::unique_lock<std::mutex> hold(probe.lock);
      // Waits on probe.lock, which the wrapped save also takes, so the lock is released during the
      // wait. The 10 s limit keeps the test from hanging if the other frames never get through.
      laterDone.wait_for(hold, std::chrono::seconds(10), [&] { return probe.finished.size() == kCount - 1; });
    }
    const FrameOutcome outcome = save(i, buffers);
    // Wakes frame 1's wait after each save, so it checks again how many frames have finished.
    laterDone.notify_all();
    return outcome;
  };
  EXPECT_EQ(SavePipeline::SaveFramesInOrder(jobs), kCount);
  // Frame 1 finished after frames 2 to 7, which shows the second worker went on while frame 1 was
  // still being saved.
  EXPECT_EQ(probe.finished, (std::vector<int32_t>{0, 2, 3, 4, 5, 6, 7, 1}));
  EXPECT_EQ(probe.reported, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_LE(probe.mostRunning, 2);
}

TEST(FramesInOrder, AStopLetsTheStartedFramesFinishAndStartsNoOther) {
  SaveTest::SaveEnvironment env;
  OrderProbe probe;
  // Twelve frames on four workers. stop returns false on its first five calls and true from the
  // sixth on.
  FrameJobs jobs = ReversedJobs(probe, 12, 4, 4);
  int asked = 0;
  jobs.stop = [&asked] { return ++asked > 5; };
  // Exactly five frames are expected to be saved, finished and reported.
  EXPECT_EQ(SavePipeline::SaveFramesInOrder(jobs), 5);
  EXPECT_EQ(probe.reported, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(probe.finished.size(), 5u);
}

TEST(FramesInOrder, AnUnknownFailureSurfacesAtItsFramesTurn) {
  SaveTest::SaveEnvironment env;
  OrderProbe probe;
  // Frame 2 logs a line and then throws an int. The pipeline must let the int out of
  // SaveFramesInOrder after reporting frames 0 and 1 only.
  FrameJobs jobs = ReversedJobs(probe, 6, 3, 3);
  const auto save = jobs.save;
  jobs.save = [save](int32_t i, SavePipeline::FrameBuffers& buffers) {
    if (i == 2) {
      SavePipeline::Log("[SAVE] before the failure");
      throw 42;
    }
    return save(i, buffers);
  };
  EXPECT_THROW(SavePipeline::SaveFramesInOrder(jobs), int);
  EXPECT_EQ(probe.reported, (std::vector<int32_t>{0, 1}));
  // The last console line is the one logged just before the throw, so no later frame's lines
  // reached the console.
  EXPECT_EQ(env.console.Lines().back(), "[SAVE] before the failure");
}

// framePixels is one frame's pixel count, and expected is the count FramesInFlight must return for
// it.
struct InFlightCase {
  std::string name;
  int32_t workers;
  int64_t framePixels;
  int32_t expected;
};

class FramesInFlightTest : public testing::TestWithParam<InFlightCase> {};

TEST_P(FramesInFlightTest, StaysWithinTheBudget) {
  const InFlightCase& c = GetParam();
  EXPECT_EQ(SavePipeline::FramesInFlight(c.workers, c.framePixels), c.expected);
  // All but one of the expected frames, at kBytesPerFramePixel bytes per pixel, must fit in
  // kFramesInFlightBudget. A single frame passes at any size, as TheWidestFrameAlone needs.
  EXPECT_LE((c.expected - 1) * c.framePixels * SavePipeline::kBytesPerFramePixel, SavePipeline::kFramesInFlightBudget);
}

// Small, full and half frames all give 4, even with eight workers. A 10000 by 4000 frame gives 1,
// and so do zero workers.
INSTANTIATE_TEST_SUITE_P(Cases, FramesInFlightTest,
                         testing::Values(InFlightCase{"SmallFramesOnePerWorker", 4, 300 * 40, 4},
                                         InFlightCase{"FullFramesOnEightCores", 8, 3000 * 2000, 4},
                                         InFlightCase{"HalfFramesOnFourCores", 4, 1500 * 2000, 4},
                                         InFlightCase{"TheWidestFrameAlone", 8, 10000 * 4000, 1},
                                         InFlightCase{"NoWorkerIsOne", 0, 100, 1}),
                         [](const testing::TestParamInfo<InFlightCase>& info) { return info.param.name; });

// --- Whole saves, one thread against several.

// The classifier answers by the frame's content, never by the order of its calls.
int ClassByContent(const uint8_t* rgb, int32_t width, int32_t height) {
  // Sums every RGB byte, drops the six low bits and takes the rest modulo 4, so the class 0 to 3
  // depends only on the pixels. For example, a sum of 1000 gives 1000 >> 6 = 15, and 15 % 4 = 3.
  uint64_t sum = 0;
  for (int64_t i = 0; i < int64_t{width} * height * 3; ++i) sum += rgb[i];
  return static_cast<int>((sum >> 6) % 4);
}

// A line as it would read from the other run: its output folder named alike, the classifier's time left out.
std::string Comparable(std::string line, const std::string& outputDirectory) {
  // Replaces each occurrence of the run's own output folder with "<out>/", so saves into the "one"
  // and "four" folders read alike.
  for (size_t at = line.find(outputDirectory); at != std::string::npos; at = line.find(outputDirectory, at)) {
    line.replace(at, outputDirectory.size(), "<out>/");
  }
  // A line ending in " in ", one or more digits and "ms" has its number masked, so "x in 123ms"
  // becomes "x in <t>ms". Only the last " in " of the line is considered.
  const size_t in = line.rfind(" in ");
  if (in != std::string::npos && line.size() > in + 6 && line.ends_with("ms") &&
      line.find_first_not_of("0123456789", in + 4) == line.size() - 2) {
    line.replace(in, std::string::npos, " in <t>ms");
  }
  return line;
}

// The first line where two logs part, for the failure message.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Runs to the longer log's length, showing "<end>" for a log that ran out, so a log that is a
  // prefix of the other still shows where they part. Returns an empty string when the logs match.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string left = i < a.size() ? a[i] : "<end>";
    const std::string right = i < b.size() ? b[i] : "<end>";
    if (left != right) return "line " + std::to_string(i + 1) + ":\n  " + left + "\n  " + right;
  }
  return "";
}

// The three ways a save is run: frames, frames with the roll read tail first, and Tiles, where the
// detector finds no frames.
enum class Road { Frames, TailFirstFrames, Tiles };

// Everything a save leaves that the tests compare: the result, the files by name with their bytes,
// console and save-log lines passed through Comparable, posted messages and progress texts.
struct SaveRun {
  SaveResult result;
  std::map<std::string, std::string> files;
  std::vector<std::string> console;
  std::vector<std::string> saveLog;
  std::vector<Message> messages;
  std::vector<std::string> progress;
};

class ParallelSave : public testing::TestWithParam<Road> {
 protected:
  ParallelSave() {
    // Frames of different widths (odd ones are cropped) finish at different times.
    std::vector<std::pair<int, int>> frames;
    // Lays frames from x = 10 with widths of 90 plus (k * 37) % 61 and gaps of 12, while a
    // 150-wide frame still fits. k = 0 gives 10..100, k = 1 gives 112..239 and k = 2 starts at
    // 251.
    for (int left = 10, k = 0; left + 150 < kStripWidth; ++k) {
      const int width = 90 + (k * 37) % 61;
      frames.push_back({left, left + width});
      left += width + 12;
    }
    frameCount_ = static_cast<int>(frames.size());
    // The strip is written once per fixture, and both Save calls in a test read it.
    SaveTest::WriteStripTiff(tiff_, kStripWidth, kHeight, false, "");
    const Scanmeld::FrameDetection::DetectionResult detection = SaveTest::Detection(frames, 110);
    // On the Tiles road the detector returns an empty result; otherwise it returns the frame list.
    const bool tiles = GetParam() == Road::Tiles;
    SavePipeline::SetFrameDetectorForTest([detection, tiles](const FrameDetect::IStripSource&, int32_t) {
      if (tiles) return Scanmeld::FrameDetection::DetectionResult{};
      return detection;
    });
    // Installs the content-only classifier, so a frame gets the same class however many workers
    // run.
    OrientDetect::SetClassifierForTest(ClassByContent);
  }
  SaveRun Save(const std::string& name, int32_t workers) {
    // Sets the worker count, clears the console and the poster, and saves into a folder of its
    // own, so two saves in one test don't mix.
    SavePipeline::SetSaveWorkers(workers);
    const std::string out = env_.folder.File(name) + RollPaths::kSeparator;
    fs::create_directories(PathFromUtf8(out));
    env_.console.Clear();
    env_.poster.Clear();
    SavePipeline::RunRecord run = SaveTest::SaveEnvironment::Run("");
    run.outputDirectory = out;
    run.tailFirst = GetParam() == Road::TailFirstFrames;
    run.tailFirstSource = run.tailFirst ? "scanner" : "";
    run.scannerTailFirst = run.tailFirst;
    run.film = "Portra";
    run.iso = "400";
    SaveRun saved;
    {
      // The save log is held only while the output folders are prepared and ends at the closing
      // brace.
      const SavePipeline::RunSaveLog log(out);
      run.rollDir = SavePipeline::PrepareOutputDirs(out, run.rollTimestamp);
    }
    saved.result = SavePipeline::SaveFramesFromTiff(tiff_, run, [&](const std::string& text) {
      saved.progress.push_back(text);
    });
    // The result message, console lines and log lines all go through Comparable, since the two
    // saves differ in folder and timing.
    saved.result.Message = Comparable(saved.result.Message, out);
    saved.files = SaveTest::FilesBelow(out + run.rollTimestamp);
    for (const std::string& line : env_.console.Lines()) {
      // The colour table is built once per process, by whichever save comes first.
      if (line.rfind("[COLOR] Density LUT built", 0) == 0) continue;
      saved.console.push_back(Comparable(line, out));
    }
    // Drops a trailing carriage return, so a log written with CRLF line ends compares the same.
    std::istringstream log(SaveTest::FileText(out + "save_log.txt"));
    for (std::string line; std::getline(log, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      saved.saveLog.push_back(Comparable(line, out));
    }
    saved.messages = env_.poster.Messages();
    return saved;
  }

  static constexpr int kStripWidth = 1400;
  static constexpr int kHeight = 41;
  SaveTest::SaveEnvironment env_;
  // Declared after env_, so it is initialised after it, which it needs because it takes its path
  // from env_.folder.
  std::string tiff_ = env_.folder.File("roll.tif");
  int frameCount_ = 0;
};

TEST_P(ParallelSave, GivesTheSameFilesLinesAndMessagesAsOneThread) {
  // The same roll is saved with one worker and then with four, and everything they leave must
  // match.
  const SaveRun one = Save("one", 1);
  const SaveRun four = Save("four", 4);
  ASSERT_TRUE(one.result.Success) << one.result.Message;
  EXPECT_EQ(four.result, one.result);
  // The test expects at least three files per frame, or three for the whole roll on the Tiles
  // road.
  const size_t perFrame = 3;
  EXPECT_GE(one.files.size(), perFrame * (GetParam() == Road::Tiles ? 1 : frameCount_));
  ASSERT_EQ(four.files.size(), one.files.size());
  for (const auto& [name, bytes] : one.files) {
    ASSERT_EQ(four.files.count(name), 1u) << name;
    // Uses EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch prints the file name rather than
    // both files' bytes.
    EXPECT_TRUE(four.files.at(name) == bytes) << name << " differs";
  }
  // FirstDifference names only the first line where the logs part, instead of printing both logs
  // whole.
  EXPECT_TRUE(four.console == one.console) << FirstDifference(one.console, four.console);
  EXPECT_TRUE(four.saveLog == one.saveLog) << FirstDifference(one.saveLog, four.saveLog);
  EXPECT_EQ(four.messages, one.messages);
  EXPECT_EQ(four.progress, one.progress);
}

INSTANTIATE_TEST_SUITE_P(Roads, ParallelSave, testing::Values(Road::Frames, Road::TailFirstFrames, Road::Tiles),
                         [](const testing::TestParamInfo<Road>& info) {
                           switch (info.param) {
                             case Road::Frames: return std::string("Frames");
                             case Road::TailFirstFrames: return std::string("TailFirstFrames");
                             case Road::Tiles: return std::string("Tiles");
                           }
                           return std::string();
                         });

// Reuses the ParallelSave fixture and its setup, and runs only on the Frames road.
class ParallelCancel : public ParallelSave {};

TEST_P(ParallelCancel, KeepsOnlyWholeFramesAndReportsThemSaved) {
  const SaveRun one = Save("one", 1);
  // The operator cancels while the second frame is classified; the frames already started finish.
  auto calls = std::make_shared<std::atomic<int>>(0);
  OrientDetect::SetClassifierForTest([calls](const uint8_t* rgb, int32_t width, int32_t height) {
    if (++*calls == 2) SavePipeline::s_cancelRequested = 1;
    return ClassByContent(rgb, width, height);
  });
  const SaveRun four = Save("four", 4);
  // Clears the flag so later saves run uncancelled.
  SavePipeline::s_cancelRequested = 0;
  int savedCount = 0, total = 0;
  char rest = 0;
  // sscanf must fill all three fields, the two counts and the character after "frame". The next
  // check then pins the exact wording.
  ASSERT_EQ(std::sscanf(four.result.Message.c_str(), "Cancelled - saved %d/%d frame%c", &savedCount, &total, &rest), 3)
      << four.result.Message;
  EXPECT_EQ(four.result.Message, "Cancelled - saved " + std::to_string(savedCount) + "/" + std::to_string(total) +
                                     " frames");
  // At least the two frames started before the cancel are saved, and not every frame.
  EXPECT_GE(savedCount, 2);
  EXPECT_LT(savedCount, frameCount_);
  EXPECT_EQ(four.console.back(), "[SAVE] Cancelled after " + std::to_string(savedCount) + " frames");
  // Every file on disk belongs to a frame reported as saved and is whole: the same bytes as the full save's.
  EXPECT_EQ(four.files.size(), 3u * savedCount);
  for (const auto& [name, bytes] : four.files) {
    ASSERT_EQ(one.files.count(name), 1u) << name;
    EXPECT_TRUE(one.files.at(name) == bytes) << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ParallelCancel, testing::Values(Road::Frames));

}  // namespace
