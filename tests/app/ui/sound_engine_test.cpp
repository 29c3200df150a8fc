/*
 * Runs SoundEngine through its test hooks: output goes to a FakeAudio that records every buffer
 * operation, cut-list calls go to RecordingEvents, and ProgramResource is given the unmute WAV
 * read from NORVALE_RESOURCES. Played() maps each recorded buffer back to a clip file name through
 * its PCM pointer, so expectations read as lists of file names. Tests cover Init's buffer counts
 * and log, transitions that play a chord or trigger clip and then the destination's loop, muting
 * and unmuting, countdown ticks, shutdown, and calls from several threads. SetUp resets the engine
 * before each test, and the Init helper drops whatever loading recorded.
 */
#include "app/ui/sound_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>

#include "app/ui/countdown_tick.h"
#include "app/ui/program_resource.h"
#include "app/ui/sound_clips.h"
#include "tests/support/console_capture.h"
#include "tests/support/file_bytes.h"
#include "tests/app/ui/fake_audio.h"

namespace {

using S = ScannerState;
using T = Trigger;

// Every cut-list call, in order: "oneshot <label> <file>", "loop_start <label> <file>", "loop_stop <label>",
// "register <file> <bytes>", "shutdown".
class RecordingEvents final : public SoundEngine::ISoundEvents {
 public:
  // With active false, IsActive reports that capture is off; OutsideCaptureModeTicksAreNotRecorded
  // relies on this.
  explicit RecordingEvents(bool active = true) : active_(active) {}
  bool IsActive() override { return active_; }
  // Every call is recorded through Add under the mutex, because the concurrent test records from
  // several threads at once.
  void OneShot(std::string_view label, std::string_view file) override {
    Add("oneshot " + std::string(label) + " " + std::string(file));
  }
  void LoopStart(std::string_view label, std::string_view file) override {
    Add("loop_start " + std::string(label) + " " + std::string(file));
  }
  void LoopStop(std::string_view label) override { Add("loop_stop " + std::string(label)); }
  // Registrations go to their own list, so Calls() holds only playback events; the bytes are
  // copied because the span need not outlive the call.
  void RegisterClip(std::string_view file, std::span<const uint8_t> bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    registered_.emplace_back(std::string(file), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  void Shutdown() override { Add("shutdown"); }

  // Returns a copy taken under the lock, so a test can inspect it while other threads keep
  // appending.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    registered_.clear();
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Registered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  bool active_;
  // Guards both calls_ and registered_.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> registered_;
};

std::vector<uint8_t> UnmuteWav() {
  // NORVALE_RESOURCES must be set to the resource directory for this to find the file.
  const std::string bytes = ReadFileBytes(std::string(std::getenv("NORVALE_RESOURCES")) + "/sounds/unmute.wav");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class SoundEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes first, so no state from an earlier test survives into the hooks installed next.
    SoundEngine::ResetForTest();
    SoundEngine::SetEventsForTest(&events_);
    // The window argument is ignored; every open goes to audio_, whose recorded ops the tests
    // read.
    SoundEngine::SetOutputForTest([this](void*) { return audio_.Open(); });
    // Init then loads the unmute sound from these bytes, as its log line shows.
    ProgramResource::ProvideForTest(ProgramResource::kUnmuteSound, UnmuteWav());
  }
  void TearDown() override {
    // Each hook is undone, and the events pointer is cleared so the engine keeps no pointer to
    // this fixture's events_ once it is destroyed.
    SoundEngine::ResetForTest();
    SoundEngine::SetEventsForTest(nullptr);
    SoundEngine::SetOutputForTest({});
    ProgramResource::ProvideForTest(ProgramResource::kUnmuteSound, {});
  }

  // Initialises with no window, then discards load-time ops and registrations, so later checks see
  // only what the test itself causes.
  void Init() {
    SoundEngine::Init(nullptr);
    audio_.ClearOps();
    events_.Clear();
  }

  // The buffer operations since the last clear, with each buffer named by its clip file ("unmute", "tick").
  std::vector<std::string> Played() {
    // Keyed by the address 44 bytes into each embedded clip, where its samples begin; this matches
    // op.pcm when a buffer plays a clip's own bytes.
    std::map<const uint8_t*, std::string> names;
    for (int s = 0; s < kScannerStateCount; ++s) {
      const auto state = static_cast<S>(s);
      if (!SoundClips::StateClip(state).empty()) names[SoundClips::StateClip(state).data() + 44] = SoundClips::StateFileName(state);
      for (int t = 0; t < kTriggerCount; ++t) {
        const auto trigger = static_cast<T>(t);
        const auto chord = SoundClips::ChordClip(state, trigger);
        if (!chord.empty()) names[chord.data() + 44] = SoundClips::ChordFileName(state, trigger);
        // Trigger clips are added only on the first state, so the map is not filled with them once
        // per state.
        if (s == 0 && !SoundClips::TriggerClip(trigger).empty()) {
          names[SoundClips::TriggerClip(trigger).data() + 44] = SoundClips::TriggerFileName(trigger);
        }
      }
    }
    std::vector<std::string> out;
    for (const FakeAudio::Op& op : audio_.Ops()) {
      // Buffers not built from an embedded clip are told apart by size: 19275 bytes is the unmute
      // sound and 640 bytes (684 minus the 44-byte header) is a countdown tick.
      std::string name = names.count(op.pcm) ? names[op.pcm]
                         : op.size == 19275  ? "unmute"
                         : op.size == 640    ? "tick"
                                             : "?";
      // Rewinds are dropped, so sequences show only create, play, loop, stop and release.
      if (op.what != "rewind") out.push_back(op.what + " " + name);
    }
    // Each call reports only the operations since the previous one.
    audio_.ClearOps();
    return out;
  }

  using Calls = std::vector<std::string>;
  FakeAudio audio_;
  RecordingEvents events_;
};

TEST_F(SoundEngineTest, InitLoadsEveryClipAndLogsTheCounts) {
  TestSupport::ConsoleCapture console;
  SoundEngine::Init(nullptr);
  EXPECT_EQ(console.Lines(), (Calls{"[AUDIO] DirectSound initialized OK",
                                    "[AUDIO] Loaded perfectly8.wav from resource for unmute sound (-10 dB)",
                                    "[AUDIO] Buffers: 12 states, 22 triggers, 19 chords"}));
  // 53 buffers: the unmute sound fills SoundEnabled's trigger slot instead of adding a buffer,
  // since its volume-controlled buffer is counted among the 22 triggers.
  EXPECT_EQ(audio_.LiveBuffers(), 12 + 22 + 19);
  for (const FakeAudio::BufferInfo& buffer : audio_.Created()) {
    EXPECT_EQ(buffer.format.channels, 1);
    EXPECT_EQ(buffer.format.samplesPerSecond, 8000);
    EXPECT_EQ(buffer.format.bitsPerSample, 8);
    // Only the unmute sound's volume is ever set.
    EXPECT_EQ(buffer.controlVolume, buffer.size == 19275u);
  }
  // The cut list gets every clip once by name; the unmute sound is registered first, so that the bytes kept under
  // its name are the ones that play.
  const auto registered = events_.Registered();
  // 54 registrations: the unmute bytes once, plus all 53 embedded clips.
  ASSERT_EQ(registered.size(), 1u + 12 + 22 + 19);
  EXPECT_EQ(registered[0].first, "trigger_SoundEnabled.wav");
  EXPECT_EQ(registered[0].second, UnmuteWav());
  EXPECT_EQ(registered[1].first, "loop_Ready.wav");
  EXPECT_EQ(registered.back().first, "chord_ErrorFilmInGuide_ScanFinishedFilmFault.wav");
  int soundEnabled = 0;
  for (const auto& [name, bytes] : registered) {
    soundEnabled += name == "trigger_SoundEnabled.wav";
    if (name == "loop_Saving.wav") {
      EXPECT_EQ(bytes.size(), 44u + 3841);  // also states that never loop
    }
  }
  // SoundEnabled's name is registered twice: first with the unmute bytes, then with its embedded
  // clip.
  EXPECT_EQ(soundEnabled, 2);
}

TEST_F(SoundEngineTest, WithoutTheUnmuteResourceTheStoredClipStays) {
  // An empty resource makes Init keep the embedded SoundEnabled clip.
  ProgramResource::ProvideForTest(ProgramResource::kUnmuteSound, {});
  TestSupport::ConsoleCapture console;
  SoundEngine::Init(nullptr);
  EXPECT_EQ(console.Lines().back(), "[AUDIO] Buffers: 12 states, 22 triggers, 19 chords");
  // Without the unmute entry at the front, indices 0 to 11 are the 12 states, so InitSuccess, the
  // first trigger, lands at 12.
  EXPECT_EQ(events_.Registered()[12].first, "trigger_InitSuccess.wav");
  audio_.ClearOps();
  SoundEngine::PlayTrigger(T::SoundEnabled);
  EXPECT_EQ(Played(), (Calls{"play trigger_SoundEnabled.wav"}));
}

TEST_F(SoundEngineTest, RefusedBuffersAreSkippedAndCountedOut) {
  // Refusing 2401-byte buffers leaves 12−1 states, 22−1 triggers and 19−5 chords.
  audio_.RefuseSize(2401);  // Ready's clip, its five chords and WarmupDone
  TestSupport::ConsoleCapture console;
  SoundEngine::Init(nullptr);
  EXPECT_EQ(console.Lines().back(), "[AUDIO] Buffers: 11 states, 21 triggers, 14 chords");
  // Registration does not depend on the buffer being created.
  EXPECT_EQ(events_.Registered().size(), 1u + 12 + 22 + 19);  // registered all the same
}

TEST_F(SoundEngineTest, WithoutADeviceEverythingIsSilentButTheCutListFlows) {
  // A null device with a message: Init logs only that message and creates no buffers.
  SoundEngine::SetOutputForTest([](void*) {
    return AudioOpenResult{nullptr, "[AUDIO] dsound.dll not available \xE2\x80\x94 audio disabled"};
  });
  TestSupport::ConsoleCapture console;
  SoundEngine::Init(nullptr);
  EXPECT_EQ(console.Lines(), (Calls{"[AUDIO] dsound.dll not available \xE2\x80\x94 audio disabled"}));
  SoundEngine::OnTransition(S::Ready, T::ScanPressed, S::WarmingUp);
  SoundEngine::OnTransition(S::WarmingUp, T::WarmupDone, S::WaitingForFilm);
  SoundEngine::SetMuted(true, false);
  SoundEngine::SetMuted(false, false);
  SoundEngine::PlayCountdownTick(1, 1);
  SoundEngine::Shutdown();
  // No loop ever played, so none is reported stopped; no unmute and no shutdown without an initialised engine.
  EXPECT_EQ(events_.Calls(), (Calls{"oneshot chord:WarmingUp+ScanPressed chord_WarmingUp_ScanPressed.wav",
                                    "loop_start loop:WarmingUp loop_WarmingUp.wav",
                                    "oneshot chord:WaitingForFilm+WarmupDone chord_WaitingForFilm_WarmupDone.wav",
                                    "loop_start loop:WaitingForFilm loop_WaitingForFilm.wav",
                                    "oneshot countdown_1200Hz countdown_1200Hz.wav"}));
  // The fake device was never opened, so no buffer operation could have been recorded.
  EXPECT_FALSE(audio_.DeviceOpen());
}

// One transition case: the engine is first moved into `from`, and then `trigger` takes it to `to`;
// it holds the expected Played() ops and cut-list calls.
struct TransitionCase {
  const char* name;
  S from;          // the state the engine is put in first (by a transition from NotStarted)
  T trigger;
  S to;
  std::vector<std::string> played;
  std::vector<std::string> events;
};

// Makes gtest print the case's name instead of raw bytes when a case fails.
void PrintTo(const TransitionCase& c, std::ostream* out) { *out << c.name; }

class SoundTransition : public SoundEngineTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(SoundTransition, PlaysTheChordOrTriggerThenTheLoop) {
  const TransitionCase& c = GetParam();
  Init();
  // Entering c.from starts its loop if it has one; ops and calls are then cleared, so only the
  // transition under test is compared.
  SoundEngine::OnTransition(S::NotStarted, T::InitAttempt, c.from);
  audio_.ClearOps();
  events_.Clear();
  SoundEngine::OnTransition(c.from, c.trigger, c.to);
  EXPECT_EQ(Played(), c.played);
  EXPECT_EQ(events_.Calls(), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundTransition,
    ::testing::Values(
        // A chord replaces the trigger's own clip; Ready does not loop.
        TransitionCase{"CancelIntoReadyPlaysTheChord", S::Scanning, T::CancelPressed, S::Ready,
                       {"stop loop_Scanning.wav", "play chord_Ready_CancelPressed.wav"},
                       {"loop_stop loop:Scanning", "oneshot chord:Ready+CancelPressed chord_Ready_CancelPressed.wav"}},
        TransitionCase{"LoopToLoopRestartsFromTheStart", S::ReadyMotorLeft, T::MotorSpeedUp, S::ReadyMotorLeftFast,
                       {"stop loop_ReadyMotorLeft.wav", "play chord_ReadyMotorLeftFast_MotorSpeedUp.wav",
                        "loop loop_ReadyMotorLeftFast.wav"},
                       {"loop_stop loop:ReadyMotorLeft",
                        "oneshot chord:ReadyMotorLeftFast+MotorSpeedUp chord_ReadyMotorLeftFast_MotorSpeedUp.wav",
                        "loop_start loop:ReadyMotorLeftFast loop_ReadyMotorLeftFast.wav"}},
        TransitionCase{"ChordIntoANonLoopingState", S::Scanning, T::ScanFinishedClean, S::Saving,
                       {"stop loop_Scanning.wav", "play chord_Saving_ScanFinishedClean.wav"},
                       {"loop_stop loop:Scanning",
                        "oneshot chord:Saving+ScanFinishedClean chord_Saving_ScanFinishedClean.wav"}},
        TransitionCase{"PlainTriggerClip", S::Ready, T::Disconnected, S::Disconnected,
                       {"play trigger_Disconnected.wav"},
                       {"oneshot trigger:Disconnected trigger_Disconnected.wav"}},
        // No clip and no chord: no one-shot, but the destination's loop still starts.
        TransitionCase{"SilentTriggerStillStartsTheLoop", S::Disconnected, T::InitAttempt, S::ErrorFilmInGuide,
                       {"loop loop_ErrorFilmInGuide.wav"},
                       {"loop_start loop:ErrorFilmInGuide loop_ErrorFilmInGuide.wav"}},
        TransitionCase{"IntoANonLoopingStateNoLoopIsLeft", S::WaitingForFilm, T::ScanTimeout, S::Ready,
                       {"stop loop_WaitingForFilm.wav"}, {"loop_stop loop:WaitingForFilm"}}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

TEST_F(SoundEngineTest, PlayTriggerPlaysTheTriggersOwnClipAndLeavesTheLoop) {
  Init();
  SoundEngine::OnTransition(S::Ready, T::ScanPressed, S::WarmingUp);
  audio_.ClearOps();
  events_.Clear();
  // The engine is in WarmingUp with its loop running; no loop_stop is expected, so PlayTrigger
  // leaves the loop alone.
  SoundEngine::PlayTrigger(T::CancelPressed);
  SoundEngine::PlayTrigger(T::ScanTimeout);  // no clip: nothing at all
  EXPECT_EQ(Played(), (Calls{"play trigger_CancelPressed.wav"}));
  EXPECT_EQ(events_.Calls(), (Calls{"oneshot trigger:CancelPressed trigger_CancelPressed.wav"}));
}

TEST_F(SoundEngineTest, MutedTransitionsStartNothingAndUnmutingResumesTheLoopThenTheUnmuteSound) {
  Init();
  SoundEngine::SetMuted(true, false);
  SoundEngine::OnTransition(S::Ready, T::ScanPressed, S::WarmingUp);
  SoundEngine::PlayTrigger(T::ManualEjectToggled);
  const Calls whileMuted = Played();  // only the stops of muting itself: no loop yet, every trigger and chord
  // 41 = 22 trigger clips + 19 chords, each stopped by muting.
  EXPECT_EQ(whileMuted.size(), 22u + 19);
  for (const std::string& op : whileMuted) EXPECT_EQ(op.rfind("stop ", 0), 0u) << op;
  SoundEngine::SetMuted(false, false);
  // Unmuting restarts the current state's loop first and then plays the unmute sound; with quiet
  // set (below) only the loop returns.
  EXPECT_EQ(Played(), (Calls{"loop loop_WarmingUp.wav", "play unmute"}));
  SoundEngine::SetMuted(true, false);
  audio_.ClearOps();
  SoundEngine::SetMuted(false, /*quiet=*/true);
  EXPECT_EQ(Played(), (Calls{"loop loop_WarmingUp.wav"}));
  EXPECT_FALSE(SoundEngine::IsMuted());
}

TEST_F(SoundEngineTest, MutingStopsTheLoopAndEveryClipButLetsATickFinish) {
  Init();
  SoundEngine::OnTransition(S::Ready, T::ScanPressed, S::WarmingUp);
  SoundEngine::PlayCountdownTick(2, 5);
  audio_.ClearOps();
  SoundEngine::SetMuted(true, false);
  const Calls played = Played();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.front(), "stop loop_WarmingUp.wav");
  int stops = 0;
  for (const std::string& op : played) {
    EXPECT_EQ(op.rfind("stop ", 0), 0u) << op;
    EXPECT_NE(op, "stop tick");
    ++stops;
  }
  // 42 stops = WarmingUp's loop + 22 triggers + 19 chords; the running tick is not among them.
  EXPECT_EQ(stops, 1 + 22 + 19);
  EXPECT_TRUE(SoundEngine::IsMuted());
  // Unmuting in a state without a loop starts no loop.
  SoundEngine::OnTransition(S::WarmingUp, T::CancelPressed, S::Ready);
  SoundEngine::SetMuted(false, true);
  EXPECT_EQ(Played(), Calls{});
}

TEST_F(SoundEngineTest, MutingBeforeInitHasNoEffect) {
  // Before Init, muting is ignored: IsMuted stays false and the transition after Init plays
  // normally.
  SoundEngine::SetMuted(true, false);
  EXPECT_FALSE(SoundEngine::IsMuted());
  Init();
  SoundEngine::OnTransition(S::Ready, T::ScanPressed, S::WarmingUp);
  EXPECT_EQ(Played(), (Calls{"play chord_WarmingUp_ScanPressed.wav", "loop loop_WarmingUp.wav"}));
}

// The dominant frequency of a tick's samples by a plain DFT over 1 Hz steps.
double DominantHz(std::span<const uint8_t> pcm) {
  // bestPower starts at −1 so the first frequency always wins; a strict comparison keeps the
  // lowest frequency on ties.
  double best = 0, bestPower = -1;
  for (double f = 100; f <= 2000; f += 1) {
    double re = 0, im = 0;
    for (size_t k = 0; k < pcm.size(); ++k) {
      // 8-bit samples are unsigned, so 128 is subtracted to centre them on zero before
      // correlating.
      re += (pcm[k] - 128.0) * std::cos(2 * M_PI * f * k / 8000);
      im += (pcm[k] - 128.0) * std::sin(2 * M_PI * f * k / 8000);
    }
    if (re * re + im * im > bestPower) bestPower = re * re + im * im, best = f;
  }
  return best;
}

TEST_F(SoundEngineTest, CountdownTicksRiseInPitchAsFramesRunOut) {
  struct Tick {
    int index, count;
    int hz;
  };
  // Index and count map to pitch: 1 of 5 gives 1200 Hz, 3 of 5 gives 800 Hz, 5 of 5 gives 400 Hz,
  // and a count of 1 gives 1200 Hz even for index 7.
  for (const Tick& t : {Tick{1, 1, 1200}, Tick{7, 1, 1200}, Tick{1, 5, 1200}, Tick{3, 5, 800}, Tick{5, 5, 400}}) {
    EXPECT_FLOAT_EQ(CountdownTick::Frequency(t.index, t.count), static_cast<float>(t.hz));
    const std::vector<uint8_t> wav = CountdownTick::Synthesize(CountdownTick::Frequency(t.index, t.count));
    // 684 bytes = 44 header + 640 samples, which is 80 ms at 8000 Hz.
    ASSERT_EQ(wav.size(), 684u);
    // A 2 Hz tolerance allows for the DFT's 1 Hz steps.
    EXPECT_NEAR(DominantHz(std::span(wav).subspan(44)), t.hz, 2.0) << t.index << "/" << t.count;
  }
  const std::vector<uint8_t> tick = CountdownTick::Synthesize(1200.0f);
  EXPECT_EQ(tick[44], 128);                          // sine starts at silence
  // The sine's peak stays within 63 of the 128 midpoint, in both directions.
  EXPECT_LE(*std::max_element(tick.begin() + 44, tick.end()), 128 + 63);
  EXPECT_GE(*std::min_element(tick.begin() + 44, tick.end()), 128 - 63);
  EXPECT_EQ(CountdownTick::Label(1200.0f), "countdown_1200Hz");
}

TEST_F(SoundEngineTest, ANewTickReleasesThePreviousOneFirst) {
  Init();
  SoundEngine::PlayCountdownTick(1, 3);
  SoundEngine::PlayCountdownTick(2, 3);
  // Each tick gets a fresh buffer; the previous tick is stopped and released before the next one
  // is created.
  EXPECT_EQ(Played(), (Calls{"create tick", "play tick", "stop tick", "release tick", "create tick", "play tick"}));
  const auto registered = events_.Registered();
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].first, "countdown_1200Hz.wav");
  // Each tick is registered under a name built from its frequency: 1 of 3 gives 1200 Hz and 2 of 3
  // gives 800 Hz.
  EXPECT_EQ(registered[1].first, "countdown_800Hz.wav");
  EXPECT_EQ(registered[1].second, CountdownTick::Synthesize(800.0f));
  EXPECT_EQ(events_.Calls(), (Calls{"oneshot countdown_1200Hz countdown_1200Hz.wav",
                                    "oneshot countdown_800Hz countdown_800Hz.wav"}));
}

TEST_F(SoundEngineTest, OutsideCaptureModeTicksAreNotRecorded) {
  // With inactive events installed, a tick makes no oneshot call and no registration.
  RecordingEvents inactive(/*active=*/false);
  SoundEngine::SetEventsForTest(&inactive);
  Init();
  SoundEngine::PlayCountdownTick(1, 3);
  EXPECT_EQ(inactive.Calls(), Calls{});
}

TEST_F(SoundEngineTest, ShutdownReleasesEverythingOnceAndShutsTheCutListDown) {
  Init();
  SoundEngine::OnTransition(S::Ready, T::ScanPressed, S::WarmingUp);
  SoundEngine::PlayCountdownTick(1, 2);
  TestSupport::ConsoleCapture console;
  SoundEngine::Shutdown();
  EXPECT_EQ(audio_.LiveBuffers(), 0);
  EXPECT_FALSE(audio_.DeviceOpen());
  EXPECT_EQ(console.Lines(), (Calls{"[AUDIO] Shutdown complete"}));
  EXPECT_EQ(events_.Calls().back(), "shutdown");
  SoundEngine::Shutdown();
  // A second Shutdown adds no log line.
  EXPECT_EQ(console.Lines().size(), 1u);
  // Afterwards playback stays off while the cut list still hears the transitions.
  audio_.ClearOps();
  SoundEngine::OnTransition(S::WarmingUp, T::WarmupDone, S::WaitingForFilm);
  EXPECT_TRUE(audio_.Ops().empty());
}

TEST_F(SoundEngineTest, TheStateMachinesListenerForwardsToTheEngine) {
  Init();
  // The listener returned by TransitionSound passes the transition to SoundEngine::OnTransition
  // with the same result.
  SoundEngine::TransitionSound().OnTransition(S::Ready, T::ScanPressed, S::WarmingUp);
  EXPECT_EQ(Played(), (Calls{"play chord_WarmingUp_ScanPressed.wav", "loop loop_WarmingUp.wav"}));
}

// Calls from the UI thread, a trigger thread and the credits thread, with a shutdown in the middle: every call is
// serialised, so no buffer is used after its release (ThreadSanitizer and AddressSanitizer check this).
TEST_F(SoundEngineTest, ConcurrentCallsAndShutdownAreSerialised) {
  Init();
  // All three threads spin until go is set, so their calls start together and overlap.
  std::atomic<bool> go{false};
  auto transitions = [&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      SoundEngine::OnTransition(S::Ready, T::MotorLeftStart, S::ReadyMotorLeft);
      SoundEngine::OnTransition(S::ReadyMotorLeft, T::MotorStop, S::Ready);
    }
  };
  auto mutes = [&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      // Alternates muting and unmuting, quietly, with a tick after each, so mute-driven stops
      // interleave with tick buffers being created and released.
      SoundEngine::SetMuted(i % 2 == 0, true);
      SoundEngine::PlayCountdownTick(i % 5 + 1, 5);
    }
  };
  std::thread a(transitions), b(mutes), c([&] {
    while (!go) std::this_thread::yield();
    // The short delay lets the other threads get into their loops, so the shutdown lands while
    // they are still calling.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    SoundEngine::Shutdown();
  });
  go = true;
  a.join();
  b.join();
  c.join();
  // After the joins no buffer is left, even though calls kept arriving after the shutdown.
  EXPECT_EQ(audio_.LiveBuffers(), 0);
}

}  // namespace
