/*
 * Plays the scanner's sound feedback through an audio device and reports every sound to an event
 * sink: the cut-list writer, unless a test substitutes its own. All state lives in one Engine that
 * is never destroyed and is guarded by its mutex. Every public call takes that lock, and the
 * helpers above them expect it held. Init opens the device and turns each embedded clip into a
 * buffer keyed by state, trigger or pair. OnTransition reports events, stops the current loop,
 * plays the chord clip or else the trigger clip, and starts the destination's loop. Muting only
 * gates playback; events and currentState carry on, so unmuting restarts the right loop.
 */
#include "app/ui/sound_engine.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/cut_list_writer.h"
#include "app/ui/countdown_tick.h"
#include "app/ui/program_resource.h"
#include "app/ui/sound_clips.h"
#include "app/ui/wav_file.h"

namespace SoundEngine {
namespace {

constexpr int32_t kUnmuteVolume = -1000;  // hundredths of a decibel: 10 dB below full level
// The stored clips' format, used for every buffer, the countdown tick included; no WAV header is
// ever read.
constexpr PcmFormat kClipFormat{1, 8000, 8};

class CutListEvents final : public ISoundEvents {
 public:
  bool IsActive() override { return CutListWriter::IsActive(); }
  void OneShot(std::string_view label, std::string_view fileName) override { CutListWriter::OneShot(label, fileName); }
  void LoopStart(std::string_view label, std::string_view fileName) override {
    CutListWriter::LoopStart(label, fileName);
  }
  void LoopStop(std::string_view label) override { CutListWriter::LoopStop(label); }
  void RegisterClip(std::string_view fileName, std::span<const uint8_t> bytes) override {
    CutListWriter::RegisterClip(fileName, bytes);
  }
  void Shutdown() override { CutListWriter::Shutdown(); }
};

// Adapts the free OnTransition to the interface the state machine takes.
class TransitionForwarder final : public ITransitionSound {
 public:
  void OnTransition(ScannerState source, Trigger trigger, ScannerState destination) override {
    SoundEngine::OnTransition(source, trigger, destination);
  }
};

using Buffer = std::unique_ptr<IAudioBuffer>;

struct Engine {
  std::mutex mutex;
  // Set only once a device has opened. While it is false, nothing is played, but events are still
  // reported.
  bool initialized = false;
  bool muted = false;
  std::unique_ptr<IAudioDevice> device;
  IAudioBuffer* currentLoop = nullptr;  // one of stateBuffers, never owned here
  // Updated by every transition, even before Init or while muted, so that unmuting knows which
  // loop to start.
  ScannerState currentState = ScannerState::NotStarted;
  // Rebuilt for every tick; it holds at most one tick.
  Buffer countdownBuffer;
  std::map<ScannerState, Buffer> stateBuffers;
  std::map<Trigger, Buffer> triggerBuffers;
  std::map<std::pair<ScannerState, Trigger>, Buffer> chordBuffers;

  ISoundEvents* testEvents = nullptr;
  // Empty means the real OpenAudioOutput is used.
  std::function<AudioOpenResult(void*)> testOpen;
};

// Never destroyed: buffers must not be released by a static destructor after the program's own shutdown order.
Engine& TheEngine() {
  static Engine* engine = new Engine;
  return *engine;
}

ISoundEvents& Events(Engine& e) {
  static CutListEvents cutList;
  // A null testEvents means the cut-list writer is used.
  return e.testEvents != nullptr ? *e.testEvents : cutList;
}

// The first 44 bytes are the canonical header and are not parsed: every clip is stored in the one clip format.
Buffer CreateBuffer(Engine& e, std::span<const uint8_t> wav, bool controlVolume = false) {
  // The <= means a header-only file of exactly 44 bytes gives no buffer. A clip of 44 + 8000 bytes
  // gives 8000 samples, one second at 8000 Hz. Before Init and after ReleaseAll there is no
  // device, so the result is null.
  if (wav.size() <= WavFile::kHeaderBytes || e.device == nullptr) return nullptr;
  return e.device->CreateBuffer(kClipFormat, wav.subspan(WavFile::kHeaderBytes), controlVolume);
}

// Creates a buffer for `wav` when there is one and registers it with the cut list either way.
template <typename Key>
void LoadClip(Engine& e, std::map<Key, Buffer>& map, const Key& key, std::span<const uint8_t> wav,
              const std::string& fileName) {
  // No clip means no buffer and no registration.
  if (wav.empty()) return;
  // Assigning through map[key] replaces any buffer already stored under that key.
  if (Buffer buffer = CreateBuffer(e, wav)) map[key] = std::move(buffer);
  Events(e).RegisterClip(fileName, wav);
}

void LoadBuffers(Engine& e) {
  // The unmute sound replaces the stored SoundEnabled clip. Its bytes are registered first, because the cut list
  // keeps the first bytes registered under a name and these are the ones the operator hears.
  const std::vector<uint8_t> unmute = ProgramResource::Load(ProgramResource::kUnmuteSound);
  Buffer unmuteBuffer;
  // Volume control is requested only here, so SetVolume works on this one buffer.
  if (unmute.size() > WavFile::kHeaderBytes) unmuteBuffer = CreateBuffer(e, unmute, /*controlVolume=*/true);
  const std::string unmuteName = SoundClips::TriggerFileName(Trigger::SoundEnabled);
  // Registered only when its buffer was made. Otherwise the trigger loop registers the stored
  // SoundEnabled clip under the same name.
  if (unmuteBuffer) Events(e).RegisterClip(unmuteName, unmute);

  for (int s = 0; s < kScannerStateCount; ++s) {
    const auto state = static_cast<ScannerState>(s);
    LoadClip(e, e.stateBuffers, state, SoundClips::StateClip(state), SoundClips::StateFileName(state));
  }
  // ScanTimeout, the last trigger, has no clip.
  for (int t = 0; t < static_cast<int>(Trigger::ScanTimeout); ++t) {
    const auto trigger = static_cast<Trigger>(t);
    LoadClip(e, e.triggerBuffers, trigger, SoundClips::TriggerClip(trigger), SoundClips::TriggerFileName(trigger));
  }
  for (int s = 0; s < kScannerStateCount; ++s) {
    // Every state is paired with every trigger but ScanTimeout; pairs with no embedded chord
    // return at the empty check.
    for (int t = 0; t < static_cast<int>(Trigger::ScanTimeout); ++t) {
      const auto state = static_cast<ScannerState>(s);
      const auto trigger = static_cast<Trigger>(t);
      LoadClip(e, e.chordBuffers, std::pair(state, trigger), SoundClips::ChordClip(state, trigger),
               SoundClips::ChordFileName(state, trigger));
    }
  }
  // Installed after the trigger loop so that it overwrites the stored SoundEnabled buffer.
  if (unmuteBuffer) {
    unmuteBuffer->SetVolume(kUnmuteVolume);
    e.triggerBuffers[Trigger::SoundEnabled] = std::move(unmuteBuffer);
    Console::WriteLine("[AUDIO] Loaded perfectly8.wav from resource for unmute sound (-10 dB)");
  }
}

bool Playing(const Engine& e) { return e.initialized && !e.muted; }

void StopCurrentLoop(Engine& e) {
  // A null pointer means nothing is looping.
  if (e.currentLoop == nullptr) return;
  e.currentLoop->Stop();
  e.currentLoop = nullptr;
}

void StartLoop(Engine& e, ScannerState state) {
  // For a state without a loop, currentLoop stays null.
  if (!SoundClips::HasLoop(state)) return;
  const auto it = e.stateBuffers.find(state);
  if (it == e.stateBuffers.end()) return;
  // Rewinding first makes a buffer stopped partway through start again from its beginning.
  it->second->Rewind();
  it->second->Play(/*looping=*/true);
  e.currentLoop = it->second.get();
}

void PlayTriggerLocked(Engine& e, Trigger trigger) {
  // The event depends on the stored clip and is sent whether or not the engine can play.
  if (!SoundClips::TriggerClip(trigger).empty()) {
    const std::string name = TriggerName(trigger);
    Events(e).OneShot("trigger:" + name, SoundClips::TriggerFileName(trigger));
  }
  if (!Playing(e)) return;
  const auto it = e.triggerBuffers.find(trigger);
  if (it == e.triggerBuffers.end()) return;
  it->second->Rewind();
  it->second->Play(/*looping=*/false);
}

void ReleaseAll(Engine& e) {
  // The loop pointer is cleared before the buffers it points into are destroyed, and the device is
  // released last, after the buffers made from it.
  e.currentLoop = nullptr;
  e.countdownBuffer.reset();
  e.stateBuffers.clear();
  e.triggerBuffers.clear();
  e.chordBuffers.clear();
  e.device.reset();
}

}  // namespace

void Init(void* mainWindow) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  // A second Init does nothing. A failed one leaves initialized false, so a later call tries
  // again.
  if (e.initialized) return;
  AudioOpenResult opened = e.testOpen ? e.testOpen(mainWindow) : OpenAudioOutput(mainWindow);
  if (opened.device == nullptr) {
    Console::WriteLine(opened.failure);
    return;
  }
  e.device = std::move(opened.device);
  e.initialized = true;
  e.muted = false;
  // Transitions seen before Init are dropped; the engine starts from NotStarted.
  e.currentState = ScannerState::NotStarted;
  Console::WriteLine("[AUDIO] DirectSound initialized OK");
  LoadBuffers(e);
  Console::WriteLine("[AUDIO] Buffers: " + std::to_string(e.stateBuffers.size()) + " states, " +
                     std::to_string(e.triggerBuffers.size()) + " triggers, " +
                     std::to_string(e.chordBuffers.size()) + " chords");
}

void SetMuted(bool muted, bool quiet) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!e.initialized) return;
  if (muted) {
    e.muted = true;
    StopCurrentLoop(e);
    // A countdown tick is left to play out its 80 ms.
    for (auto& [trigger, buffer] : e.triggerBuffers) buffer->Stop();
    // Nothing is rewound here, because every play rewinds first.
    for (auto& [key, buffer] : e.chordBuffers) buffer->Stop();
    return;
  }
  e.muted = false;
  // currentState followed transitions while muted. Muted in Ready, then moved to Scanning:
  // unmuting starts the Scanning loop.
  StartLoop(e, e.currentState);
  // quiet suppresses both the unmute sound and its event.
  if (!quiet) PlayTriggerLocked(e, Trigger::SoundEnabled);
}

bool IsMuted() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  return e.muted;
}

void OnTransition(ScannerState source, Trigger trigger, ScannerState destination) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  ISoundEvents& events = Events(e);
  e.currentState = destination;
  // A loop that never played (no sound, or muted) is not reported as stopped.
  if (e.currentLoop != nullptr) events.LoopStop("loop:" + ScannerStateName(source));
  const std::string stateName = ScannerStateName(destination);
  const std::string triggerName = TriggerName(trigger);
  // The chord takes priority over the trigger, so at most one one-shot event goes out per
  // transition.
  if (!SoundClips::ChordClip(destination, trigger).empty()) {
    events.OneShot("chord:" + stateName + "+" + triggerName, SoundClips::ChordFileName(destination, trigger));
  } else if (!SoundClips::TriggerClip(trigger).empty()) {
    events.OneShot("trigger:" + triggerName, SoundClips::TriggerFileName(trigger));
  }
  // A loop start is reported only for a HasLoop state with a stored clip, the same states for
  // which StartLoop can find a buffer.
  if (SoundClips::HasLoop(destination) && !SoundClips::StateClip(destination).empty()) {
    events.LoopStart("loop:" + stateName, SoundClips::StateFileName(destination));
  }

  if (!Playing(e)) return;
  // The old loop stops before the one-shot starts. If the destination has no loop, currentLoop
  // stays null afterwards.
  StopCurrentLoop(e);
  IAudioBuffer* oneShot = nullptr;
  // The key is (destination, trigger), the same order as ChordFileName.
  if (const auto chord = e.chordBuffers.find({destination, trigger}); chord != e.chordBuffers.end()) {
    oneShot = chord->second.get();
  } else if (const auto own = e.triggerBuffers.find(trigger); own != e.triggerBuffers.end()) {
    oneShot = own->second.get();
  }
  if (oneShot != nullptr) {
    oneShot->Rewind();
    oneShot->Play(/*looping=*/false);
  }
  StartLoop(e, destination);
}

void PlayTrigger(Trigger trigger) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  PlayTriggerLocked(e, trigger);
}

void PlayCountdownTick(int index, int count) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  const float frequency = CountdownTick::Frequency(index, count);
  ISoundEvents& events = Events(e);
  // While the cut list is active, each tick registers its own synthesized bytes under its label.
  if (events.IsActive()) {
    const std::string label = CountdownTick::Label(frequency);
    events.OneShot(label, label + ".wav");
    events.RegisterClip(label + ".wav", CountdownTick::Synthesize(frequency));
  }
  if (!Playing(e) || e.device == nullptr) return;
  const std::vector<uint8_t> tick = CountdownTick::Synthesize(frequency);
  // Only one tick buffer exists at a time, so a new tick cuts off one that is still playing.
  if (e.countdownBuffer) {
    e.countdownBuffer->Stop();
    e.countdownBuffer.reset();
  }
  // The synthesized tick goes through the same 44-byte skip as a stored clip.
  e.countdownBuffer = CreateBuffer(e, tick);
  if (e.countdownBuffer) {
    e.countdownBuffer->Rewind();
    e.countdownBuffer->Play(/*looping=*/false);
  }
}

void Shutdown() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  if (!e.initialized) return;
  // Cleared first, so calls made after the lock is released return early.
  e.initialized = false;
  StopCurrentLoop(e);
  // The tick is stopped here because StopCurrentLoop only covers the loop.
  if (e.countdownBuffer) e.countdownBuffer->Stop();
  ReleaseAll(e);
  Console::WriteLine("[AUDIO] Shutdown complete");
  // Reached only after a successful Init, so after a failed Init the cut list is not shut down
  // here.
  Events(e).Shutdown();
}

ITransitionSound& TransitionSound() {
  static TransitionForwarder forwarder;
  return forwarder;
}

void SetEventsForTest(ISoundEvents* events) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  e.testEvents = events;
}

void SetOutputForTest(std::function<AudioOpenResult(void* window)> open) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  e.testOpen = std::move(open);
}

void ResetForTest() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> lock(e.mutex);
  // Buffers are dropped without Stop calls or events.
  ReleaseAll(e);
  e.initialized = false;
  e.muted = false;
  e.currentState = ScannerState::NotStarted;
}

}  // namespace SoundEngine
