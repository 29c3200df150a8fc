// Audible feedback on the scanner state machine: a loop while the machine rests in certain states, a one-shot
// clip (or a combined chord) for each transition, the save countdown tick and the unmute sound. Every sound event
// also goes to the capture-mode cut list, whether or not sound is available. Process-wide; every operation is
// serialised by one internal lock, so the UI thread, trigger-firing threads and the credits thread may all call.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "app/scanner_state.h"
#include "app/transition_hooks.h"
#include "app/ui/audio_output.h"

namespace SoundEngine {

// Opens the output device for the main window, loads every clip into a buffer and logs the outcome. Without a
// device the engine stays off for the whole run (cut-list events still flow).
void Init(void* mainWindow);

// Mutes (stops the loop and every trigger and chord clip; a countdown tick plays out) or unmutes (restarts the
// current state's loop, then the unmute sound unless `quiet`). Nothing happens before a successful Init.
void SetMuted(bool muted, bool quiet);
bool IsMuted();

// The state machine's transition hook: cut-list events, then stop the old loop, play the chord or trigger clip and
// start the destination's loop.
void OnTransition(ScannerState source, Trigger trigger, ScannerState destination);

// One trigger clip outside a transition; the loop goes on.
void PlayTrigger(Trigger trigger);

// The tick for frame `index` of `count` (the main window passes frames remaining and the total).
void PlayCountdownTick(int index, int count);

// Releases every buffer and the device, and shuts the cut-list writer down. Does nothing unless initialised.
void Shutdown();

// The transition listener to hand to the state machine: forwards to OnTransition.
ITransitionSound& TransitionSound();

// Where the engine reports sound events; the program's is the cut-list writer.
class ISoundEvents {
 public:
  virtual ~ISoundEvents() = default;
  virtual bool IsActive() = 0;
  virtual void OneShot(std::string_view label, std::string_view fileName) = 0;
  virtual void LoopStart(std::string_view label, std::string_view fileName) = 0;
  virtual void LoopStop(std::string_view label) = 0;
  virtual void RegisterClip(std::string_view fileName, std::span<const uint8_t> bytes) = 0;
  virtual void Shutdown() = 0;
};

// Test seams. SetEventsForTest(nullptr) and SetOutputForTest({}) restore the program's own; ResetForTest returns
// the engine to its state before Init (releasing whatever it holds, without logging or cut-list calls).
void SetEventsForTest(ISoundEvents* events);
void SetOutputForTest(std::function<AudioOpenResult(void* window)> open);
void ResetForTest();

}  // namespace SoundEngine
