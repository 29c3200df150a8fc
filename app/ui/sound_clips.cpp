/*
 * Finds the built-in WAV clips by file name: a state, a trigger or a (state, trigger) pair is
 * turned into a name and looked up among the embedded files. The name index is built on the first
 * lookup and only read afterwards. HasLoop picks the states whose clip repeats.
 */
#include "app/ui/sound_clips.h"

#include <map>
#include <string_view>

#include "app/ui/embedded_file.h"

namespace SoundClips {
namespace {

std::span<const uint8_t> Find(const std::string& name) {
  // The keys view the embedded table's own names without copying them. If two files shared a name,
  // emplace would keep the first.
  static const std::map<std::string_view, std::span<const uint8_t>> byName = [] {
    std::map<std::string_view, std::span<const uint8_t>> files;
    for (size_t i = 0; i < kSoundClipFilesCount; ++i) {
      files.emplace(kSoundClipFiles[i].name, std::span<const uint8_t>(kSoundClipFiles[i].data, kSoundClipFiles[i].size));
    }
    return files;
  }();
  const auto it = byName.find(name);
  // An unknown name gives an empty span, which every caller reads as "no clip".
  return it == byName.end() ? std::span<const uint8_t>() : it->second;
}

}  // namespace

// The name is built from ScannerStateName, so it must match an embedded file name exactly, as in
// "loop_Ready.wav".
std::string StateFileName(ScannerState state) { return "loop_" + ScannerStateName(state) + ".wav"; }

std::string TriggerFileName(Trigger trigger) { return "trigger_" + TriggerName(trigger) + ".wav"; }

// The destination state comes first, then the trigger.
std::string ChordFileName(ScannerState state, Trigger trigger) {
  return "chord_" + ScannerStateName(state) + "_" + TriggerName(trigger) + ".wav";
}

std::span<const uint8_t> StateClip(ScannerState state) { return Find(StateFileName(state)); }

std::span<const uint8_t> TriggerClip(Trigger trigger) { return Find(TriggerFileName(trigger)); }

std::span<const uint8_t> ChordClip(ScannerState state, Trigger trigger) {
  return Find(ChordFileName(state, trigger));
}

// Any other state returns false, so its clip, if it has one, is never started as a loop.
bool HasLoop(ScannerState state) {
  switch (state) {
    case ScannerState::ReadyMotorLeft:
    case ScannerState::ReadyMotorLeftFast:
    case ScannerState::ReadyMotorRight:
    case ScannerState::ReadyMotorRightFast:
    case ScannerState::WarmingUp:
    case ScannerState::WaitingForFilm:
    case ScannerState::Scanning:
    case ScannerState::ErrorFilmInGuide:
      return true;
    default:
      return false;
  }
}

}  // namespace SoundClips
