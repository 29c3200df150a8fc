// The stored sound clips: complete 8000 Hz mono 8-bit WAV files built into the program, looked up by state, by
// trigger and by (destination state, trigger) pair. Pure lookups; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/scanner_state.h"

namespace SoundClips {

// The WAV bytes, or an empty span for a member without a clip.
std::span<const uint8_t> StateClip(ScannerState state);
std::span<const uint8_t> TriggerClip(Trigger trigger);
std::span<const uint8_t> ChordClip(ScannerState state, Trigger trigger);

// True exactly for the states whose clip plays as a loop while the machine rests there.
bool HasLoop(ScannerState state);

// The clips' file names, as the cut list records them: "loop_Ready.wav", "trigger_ScanPressed.wav",
// "chord_Ready_CancelPressed.wav".
std::string StateFileName(ScannerState state);
std::string TriggerFileName(Trigger trigger);
std::string ChordFileName(ScannerState state, Trigger trigger);

}  // namespace SoundClips
