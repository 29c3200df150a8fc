#include "scanner/scan_ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/stack_trace.h"
#include "tests/scanner/test_support.h"
#include "tests/support/code_frames.h"

namespace {

using TestSupport::ConsoleCapture;
using capture_test::TempFolder;
using TestSupport::Within;

constexpr int32_t P = 2000;
constexpr int64_t R = P * 8;

// The image endpoint as a script: data transfers, failed reads, empty reads and reads that time out. Once the
// script is used up every read times out, as the scanner's pipe does when no image data flow.
class ScriptedPipe final : public IBulkPipe {
 public:
  enum class Kind { Data, Fail, Empty, Timeout, Throw };
  struct Step {
    Kind kind;
    std::vector<uint8_t> bytes;
    void (*thrower)() = nullptr;
  };

  void Add(Kind kind, std::vector<uint8_t> bytes = {}) {
    std::lock_guard<std::mutex> hold(lock_);
    script_.push_back({kind, std::move(bytes)});
  }
  // A read that calls `thrower`, which throws out of the read.
  void AddThrow(void (*thrower)()) {
    std::lock_guard<std::mutex> hold(lock_);
    script_.push_back({Kind::Throw, {}, thrower});
  }

  bool SetPipePolicy(uint8_t pipeId, uint32_t policy, uint32_t value) override {
    std::lock_guard<std::mutex> hold(lock_);
    policies_.push_back({pipeId, policy, value});
    return true;
  }

  bool ReadPipe(uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t& transferred) override {
    transferred = 0;
    std::unique_lock<std::mutex> hold(lock_);
    ++reads_;
    if (pipeId != kImagePipe) return false;
    if (script_.empty()) {
      // Everything scripted before was fully handled: the drain thread only reads again after that.
      exhausted_ = true;
      changed_.notify_all();
      hold.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return false;
    }
    Step step = std::move(script_.front());
    script_.pop_front();
    hold.unlock();
    switch (step.kind) {
      case Kind::Data:
        transferred = static_cast<uint32_t>(std::min<size_t>(length, step.bytes.size()));
        std::copy_n(step.bytes.begin(), transferred, buffer);
        return true;
      case Kind::Fail: return false;
      case Kind::Empty: return true;
      case Kind::Timeout:
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      case Kind::Throw: step.thrower(); return false;
    }
    return false;
  }

  // Waits until the drain thread asked for more than the script holds.
  bool WaitExhausted() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [this] { return exhausted_; });
  }

  struct Policy {
    uint8_t pipe;
    uint32_t policy, value;
    bool operator==(const Policy&) const = default;
  };
  std::vector<Policy> Policies() {
    std::lock_guard<std::mutex> hold(lock_);
    return policies_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Step> script_;
  std::vector<Policy> policies_;
  int reads_ = 0;
  bool exhausted_ = false;
};

std::vector<uint8_t> StreamOf(int readouts, int64_t prefix, uint16_t level, int filmFrom = 1 << 30,
                              uint16_t filmLevel = 0) {
  return capture_test::ScannerStream(readouts, prefix, level, level, level, filmFrom, filmLevel);
}

// Adds the stream as 16384-byte transfers with a failed, an empty and a timed-out read between every few.
void Script(ScriptedPipe& pipe, const std::vector<uint8_t>& stream) {
  int n = 0;
  for (size_t at = 0; at < stream.size(); at += 16384, ++n) {
    if (n % 3 == 1) pipe.Add(ScriptedPipe::Kind::Fail);
    if (n % 4 == 2) pipe.Add(ScriptedPipe::Kind::Empty);
    if (n % 5 == 3) pipe.Add(ScriptedPipe::Kind::Timeout);
    const size_t length = std::min<size_t>(16384, stream.size() - at);
    pipe.Add(ScriptedPipe::Kind::Data, std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + length));
  }
}

struct Received {
  std::mutex lock;
  std::vector<ScanLineEventArgs> readouts;
  std::vector<FilmEventArgs> events;
  std::vector<std::string> order;  // "R<StartLine>" and "F<PacketCount>" as they came

  void Start(ScanRingBuffer& ring, IBulkPipe& pipe) {
    ring.Start(
        pipe,
        [this](const ScanLineEventArgs& r) {
          std::lock_guard<std::mutex> hold(lock);
          readouts.push_back(r);
          order.push_back("R" + std::to_string(r.StartLine));
        },
        [this](const FilmEventArgs& e) {
          std::lock_guard<std::mutex> hold(lock);
          events.push_back(e);
          order.push_back("F" + std::to_string(e.PacketCount));
        });
  }
};

TEST(ScanRingBuffer, DrainsAScriptedStreamThroughFailedEmptyAndTimedOutReads) {
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  constexpr int64_t kPrefix = 4242;  // stale bytes before the first readout: the lead-in drop takes them too
  const std::vector<uint8_t> stream = StreamOf(60, kPrefix, 9000);
  ScriptedPipe pipe;
  Script(pipe, stream);

  Received received;
  ScanRingBuffer ring;
  received.Start(ring, pipe);
  ASSERT_TRUE(pipe.WaitExhausted());
  EXPECT_TRUE(ring.Running());
  ring.Stop();
  EXPECT_FALSE(ring.Running());

  EXPECT_TRUE(capture.Contains("[RING] Start: 2000px, 16000B/readout (exp: (not started))"));
  EXPECT_EQ(pipe.Policies(), (std::vector<ScriptedPipe::Policy>{{0x86, 3, 1500}, {0x86, 7, 1}}));
  // 60 readouts and the prefix arrive; the first 3R bytes are dropped and whole readouts are cut from the rest.
  const size_t expected = static_cast<size_t>((static_cast<int64_t>(stream.size()) - 3 * R) / R);
  std::lock_guard<std::mutex> hold(received.lock);
  ASSERT_EQ(received.readouts.size(), expected);
  for (size_t k = 0; k < received.readouts.size(); ++k) {
    ASSERT_EQ(received.readouts[k].StartLine, static_cast<int32_t>(k));
    const auto begin = stream.begin() + 3 * R + static_cast<int64_t>(k) * R;
    ASSERT_TRUE(std::equal(begin, begin + R, received.readouts[k].Data.begin())) << "readout " << k;
  }
  EXPECT_TRUE(received.events.empty());
}

TEST(ScanRingBuffer, CorrectsTheStreamAndRaisesFilmEventsThroughTheDrainThread) {
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  // 2000 stale bytes, a bright leader, film from stream readout 40 on.
  const std::vector<uint8_t> stream = StreamOf(90, 2000, 30000, 40, 10000);
  ScriptedPipe pipe;
  Script(pipe, stream);
  Received received;
  ScanRingBuffer ring;
  received.Start(ring, pipe);
  ASSERT_TRUE(pipe.WaitExhausted());
  ring.Stop();

  EXPECT_TRUE(capture.Contains("[RING] Stage1 boundary: bestRun=1997 [993,6981] correction=1964\n"));
  EXPECT_TRUE(capture.Contains("[RING] Applied correction: 1964 bytes at readout #30\n"));
  EXPECT_TRUE(capture.Contains("[RING] Stage2 phase: m0=30000 m1=30000 m2=30000 phaseCorr=0\n"));
  std::lock_guard<std::mutex> hold(received.lock);
  ASSERT_GT(received.readouts.size(), 60u);
  const auto at = stream.begin() + 33 * R + 1964;
  EXPECT_TRUE(std::equal(at, at + R, received.readouts[30].Data.begin()));
  // Delivered readout k sees stream readout k + 3 in its red samples: the film's 20th readout is readout 56.
  ASSERT_EQ(received.events.size(), 1u);
  EXPECT_EQ(received.events[0].EventType, FilmEventType::FilmDetected);
  EXPECT_EQ(received.events[0].PacketCount, 56);
  EXPECT_EQ(received.events[0].Threshold, 30000);
  const auto event = std::find(received.order.begin(), received.order.end(), "F56");
  ASSERT_NE(event, received.order.end());
  EXPECT_EQ(*(event + 1), "R56");
}

// One frame line of the crash report: the prefix, then "module+0xOFFSET" (upper-case hex), then " (symbol)" or
// nothing.
std::optional<StackFrame> ParseFrame(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string frame = line.substr(prefix.size());
  const size_t plus = frame.find("+0x");
  if (plus == 0 || plus == std::string::npos || frame.find(' ') < plus) return std::nullopt;
  size_t end = plus + 3;
  while (end < frame.size() && std::isxdigit(static_cast<unsigned char>(frame[end])) &&
         !std::islower(static_cast<unsigned char>(frame[end]))) {
    ++end;
  }
  const std::string rest = frame.substr(end);
  if (end == plus + 3 || end - plus - 3 > 16 || !(rest.empty() || (rest.rfind(" (", 0) == 0 && rest.back() == ')'))) {
    return std::nullopt;
  }
  StackFrame parsed;
  parsed.Module = frame.substr(0, plus);
  parsed.Offset = static_cast<uintptr_t>(std::stoull(frame.substr(plus + 3, end - plus - 3), nullptr, 16));
  return parsed;
}

// The frames of the one "[RING] Stack:" block, innermost first.
std::vector<StackFrame> StackBlock(const ConsoleCapture& capture) {
  const std::vector<std::string> lines = capture.Lines();
  const auto stack = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.rfind("[RING] Stack: ", 0) == 0; });
  std::vector<StackFrame> frames;
  if (stack == lines.end()) return frames;
  const std::optional<StackFrame> first = ParseFrame(*stack, "[RING] Stack: at ");
  if (!first) return frames;
  frames.push_back(*first);
  for (auto line = stack + 1; line != lines.end(); ++line) {
    const std::optional<StackFrame> frame = ParseFrame(*line, "[RING]   at ");
    if (!frame) break;
    frames.push_back(*frame);
  }
  return frames;
}

// The functions whose frame the crash report must show first. Out of line, and nothing in them but the throw.
__attribute__((noinline)) void ThrowRecorderFull() { throw std::runtime_error("recorder full"); }
__attribute__((noinline)) void ThrowNumber() { throw 42; }

// Where in the drain a named function throws, and what the report then says.
struct ThrowCase {
  const char* name;
  enum class From { ReadoutCallback, FilmCallback, PipeRead } from;
  void (*thrower)();
  const char* crash;
};

void PrintTo(const ThrowCase& c, std::ostream* out) { *out << c.name; }

class ScanRingBufferThrow : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ScanRingBufferThrow, EndsTheDrainThreadWithTheCrashLinesAndTheThrowersFrames) {
  const ThrowCase& c = GetParam();
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  ScriptedPipe pipe;
  std::atomic<int> readouts{0};
  std::atomic<int> events{0};
  ScanRingBuffer ring;
  switch (c.from) {
    case ThrowCase::From::ReadoutCallback:
      Script(pipe, StreamOf(20, 0, 9000));
      break;
    case ThrowCase::From::FilmCallback:
      // A bright leader, then film: the film callback runs once, at the 56th readout.
      Script(pipe, StreamOf(90, 2000, 30000, 40, 10000));
      break;
    case ThrowCase::From::PipeRead:
      Script(pipe, StreamOf(4, 0, 9000));
      pipe.AddThrow(c.thrower);
      break;
  }
  ring.Start(
      pipe,
      [&](const ScanLineEventArgs&) {
        if (++readouts == 5 && c.from == ThrowCase::From::ReadoutCallback) c.thrower();
      },
      [&](const FilmEventArgs&) {
        ++events;
        if (c.from == ThrowCase::From::FilmCallback) c.thrower();
      });
  for (int i = 0; i < 3000 && ring.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ring.Running());
  if (c.from == ThrowCase::From::ReadoutCallback) {
    EXPECT_EQ(readouts.load(), 5);
  }
  if (c.from == ThrowCase::From::FilmCallback) {
    EXPECT_EQ(events.load(), 1);
  }
  EXPECT_TRUE(capture.Contains(std::string("[RING] DRAIN THREAD CRASH: ") + c.crash)) << capture.All();
  EXPECT_EQ(capture.CountStartingWith("[RING] Stack: "), 1u);
  // The report as the drain wrote it, into the test's own output (the console is captured).
  for (const std::string& line : capture.Lines()) {
    if (line.rfind("[RING] DRAIN", 0) == 0 || line.rfind("[RING] Stack", 0) == 0 || line.rfind("[RING]   at", 0) == 0) {
      std::printf("%s\n", line.c_str());
    }
  }
  // The frames where the exception was thrown, each as module and offset: the named function first, then its
  // callers in this program down to the drain thread's start.
  const std::vector<StackFrame> frames = StackBlock(capture);
  ASSERT_GE(frames.size(), 3u) << capture.All();
  EXPECT_TRUE(Within(frames[0], reinterpret_cast<const void*>(c.thrower))) << capture.All();
  EXPECT_TRUE(std::all_of(frames.begin(), frames.begin() + 2, [](const StackFrame& frame) {
    return frame.Module.find("scan_ring_buffer_test") != std::string::npos;
  })) << capture.All();
  ring.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Throws, ScanRingBufferThrow,
    ::testing::Values(
        ThrowCase{"ReadoutCallback", ThrowCase::From::ReadoutCallback, ThrowRecorderFull,
                  "std::runtime_error: recorder full"},
        ThrowCase{"FilmCallback", ThrowCase::From::FilmCallback, ThrowRecorderFull,
                  "std::runtime_error: recorder full"},
        ThrowCase{"PipeRead", ThrowCase::From::PipeRead, ThrowRecorderFull, "std::runtime_error: recorder full"},
        ThrowCase{"NotAnException", ThrowCase::From::ReadoutCallback, ThrowNumber, "unknown exception: (no message)"}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

// An exception raised without a throw expression (an exception pointer made without throwing, then rethrown): no
// frames of its raising were taken, so the report says so and gives the frames where the drain caught it.
struct Unseen : std::runtime_error {
  using std::runtime_error::runtime_error;
};
__attribute__((noinline)) void RethrowUnseen() { std::rethrow_exception(std::make_exception_ptr(Unseen("no throw"))); }

TEST(ScanRingBuffer, AnExceptionRaisedWithoutAThrowIsReportedWithTheCatchSitesFrames) {
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  ScriptedPipe pipe;
  pipe.AddThrow(RethrowUnseen);
  ScanRingBuffer ring;
  ring.Start(pipe, [](const ScanLineEventArgs&) {}, [](const FilmEventArgs&) {});
  for (int i = 0; i < 3000 && ring.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ring.Running());
  EXPECT_TRUE(capture.Contains("[RING] DRAIN THREAD CRASH: (anonymous namespace)::Unseen: no throw")) << capture.All();
  EXPECT_TRUE(capture.Contains("[RING] Throw site not recorded: the stack is where the drain caught it"))
      << capture.All();
  EXPECT_EQ(capture.CountStartingWith("[RING] Stack: "), 1u);
  const std::vector<StackFrame> frames = StackBlock(capture);
  ASSERT_GE(frames.size(), 2u) << capture.All();
  EXPECT_FALSE(Within(frames[0], reinterpret_cast<const void*>(&RethrowUnseen))) << capture.All();
  ring.Stop();
}

TEST(ScanRingBuffer, StopEndsADrainWhoseReadsKeepTimingOut) {
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  ScriptedPipe pipe;
  for (int i = 0; i < 5; ++i) pipe.Add(ScriptedPipe::Kind::Timeout);
  ScanRingBuffer ring;
  ring.Start(pipe, [](const ScanLineEventArgs&) {}, [](const FilmEventArgs&) {});
  ring.Stop();
  EXPECT_FALSE(ring.Running());
}

// A scanner that left the bus: after some data every read fails at once. The drain pauses between its retries,
// gives up after a bounded run and says why; data between failures start the count again.
TEST(ScanRingBuffer, ARunOfFailedReadsEndsTheDrainAndReportsTheScannerLost) {
  CcdPipeline::ResetSettingsForTest();
  TempFolder folder;
  ConsoleCapture capture;
  ScriptedPipe pipe;
  Script(pipe, StreamOf(4, 0, 9000));
  for (int i = 0; i < ScanRingBuffer::kMaxFailedReads - 1; ++i) pipe.Add(ScriptedPipe::Kind::Fail);
  Script(pipe, StreamOf(4, 0, 9000));
  for (int i = 0; i < 1000; ++i) pipe.Add(ScriptedPipe::Kind::Fail);
  std::mutex lock;
  std::vector<std::string> reasons;
  const auto started = std::chrono::steady_clock::now();
  ScanRingBuffer ring;
  ring.Start(
      pipe, [](const ScanLineEventArgs&) {}, [](const FilmEventArgs&) {},
      [&](const std::string& reason) {
        std::lock_guard<std::mutex> hold(lock);
        reasons.push_back(reason);
      });
  for (int i = 0; i < 3000 && ring.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(ring.Running());
  ring.Stop();
  const std::string expected = "scanner lost: " + std::to_string(ScanRingBuffer::kMaxFailedReads) +
                               " image reads failed in a row";
  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(reasons, std::vector<std::string>{expected});
  EXPECT_TRUE(capture.Contains("[RING] " + expected));
  // Every failed read but the last was followed by its pause.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * (ScanRingBuffer::kMaxFailedReads - 2) * ScanRingBuffer::kRetryPauseMs));
}

}  // namespace
