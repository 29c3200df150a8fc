/*
 * Checks the clip tables that SoundClips exposes against expected lengths per scanner state and
 * per trigger, the states that loop, and the 19 state+trigger chord pairs. Each non-empty clip
 * must be a 44-byte WAV header followed by one unsigned 8-bit mono sample per byte at 8000 Hz,
 * read back with little-endian helpers. Every enum value is walked by index, so a clip, loop or
 * chord outside the listed tables also fails. The file-name scheme and SoundAttributeOf's Silent
 * pattern are checked against whether a clip exists.
 */
#include "app/ui/sound_clips.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "app/ui/sound_attribute.h"

namespace {

using S = ScannerState;
using T = Trigger;

// Samples of each clip at 8000 per second (0: no clip).
const std::map<S, int> kStateSamples = {
    {S::Ready, 2401},          {S::ReadyMotorLeft, 3201},  {S::ReadyMotorLeftFast, 3025},
    {S::ReadyMotorRight, 3201}, {S::ReadyMotorRightFast, 3025}, {S::ReadyFilmBlocked, 2721},
    {S::WarmingUp, 5201},      {S::WaitingForFilm, 5201},  {S::Scanning, 4081},
    {S::Saving, 3841},         {S::Error, 2881},           {S::ErrorFilmInGuide, 3841},
};
// States whose HasLoop must be true; Ready, ReadyFilmBlocked, Saving and Error have clips but must
// not loop.
const std::set<S> kLooping = {S::ReadyMotorLeft,  S::ReadyMotorLeftFast, S::ReadyMotorRight, S::ReadyMotorRightFast,
                              S::WarmingUp,       S::WaitingForFilm,     S::Scanning,        S::ErrorFilmInGuide};
// Triggers missing here, such as ScanTimeout, must have an empty clip.
const std::map<T, int> kTriggerSamples = {
    {T::InitSuccess, 2161},       {T::ScanPressed, 2400},         {T::ScanCallFailed, 1200},
    {T::WarmupDone, 2401},        {T::FilmDataArrived, 1840},     {T::ScanFinishedClean, 3601},
    {T::ScanFinishedNoData, 2801}, {T::ScanFinishedFault, 1521},  {T::ScanFinishedFilmFault, 2321},
    {T::SaveDone, 2241},          {T::FilmInserted, 1361},        {T::FilmRemoved, 1361},
    {T::Disconnected, 3601},      {T::AlarmReset, 1681},          {T::MotorLeftStart, 641},
    {T::MotorRightStart, 641},    {T::MotorStop, 561},            {T::MotorSpeedUp, 481},
    {T::MotorSpeedDown, 481},     {T::CancelPressed, 1761},       {T::ManualEjectToggled, 385},
    {T::SoundEnabled, 3041},
};
// Each pair is keyed by the destination state and the trigger that led to it; only these pairs may
// have a chord clip.
const std::set<std::pair<S, T>> kChords = {
    {S::Ready, T::InitSuccess},          {S::Ready, T::FilmRemoved},
    {S::Ready, T::AlarmReset},           {S::Ready, T::MotorStop},
    {S::Ready, T::CancelPressed},        {S::ReadyMotorLeft, T::MotorLeftStart},
    {S::ReadyMotorLeft, T::MotorSpeedDown}, {S::ReadyMotorLeftFast, T::MotorSpeedUp},
    {S::ReadyMotorRight, T::MotorRightStart}, {S::ReadyMotorRight, T::MotorSpeedDown},
    {S::ReadyMotorRightFast, T::MotorSpeedUp}, {S::ReadyFilmBlocked, T::FilmInserted},
    {S::WarmingUp, T::ScanPressed},      {S::WaitingForFilm, T::WarmupDone},
    {S::Scanning, T::FilmDataArrived},   {S::Saving, T::ScanFinishedClean},
    {S::Error, T::ScanFinishedNoData},   {S::Error, T::ScanFinishedFault},
    {S::ErrorFilmInGuide, T::ScanFinishedFilmFault},
};

// Reads a little-endian 32-bit field; the top byte is cast first so that a byte of 0x80 or more is
// not shifted into an int's sign bit. For example, bytes 40 1F 00 00 give 0x1F40 = 8000.
uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The canonical 44-byte header of an 8000 Hz mono unsigned 8-bit clip of `samples` samples.
void ExpectClip(std::span<const uint8_t> wav, int samples, const std::string& what) {
  SCOPED_TRACE(what);
  // One byte per sample, so Ready's 2401 samples must give 2445 bytes; ASSERT stops before the
  // header reads go past a short buffer.
  ASSERT_EQ(wav.size(), 44u + samples);
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  // The RIFF size counts everything after its first 8 bytes: 36 more header bytes plus the data,
  // so 2437 for Ready.
  EXPECT_EQ(U32(wav, 4), 36u + samples);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(U32(wav, 16), 16u);
  EXPECT_EQ(U16(wav, 20), 1);      // PCM
  EXPECT_EQ(U16(wav, 22), 1);      // mono
  EXPECT_EQ(U32(wav, 24), 8000u);  // samples per second
  // 8000 samples × 1 channel × 1 byte each.
  EXPECT_EQ(U32(wav, 28), 8000u);  // bytes per second
  EXPECT_EQ(U16(wav, 32), 1);      // block align
  EXPECT_EQ(U16(wav, 34), 8);      // bits
  EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
  // The data chunk holds exactly the samples, with no padding or trailing chunk.
  EXPECT_EQ(U32(wav, 40), static_cast<uint32_t>(samples));
}

TEST(SoundClips, EveryStateClipHasItsLengthAndLoopsAsListed) {
  // Every state index is cast and looked up; a state absent from the table must yield an empty
  // span rather than a header-only clip.
  for (int s = 0; s < kScannerStateCount; ++s) {
    const auto state = static_cast<S>(s);
    const auto it = kStateSamples.find(state);
    if (it == kStateSamples.end()) {
      EXPECT_TRUE(SoundClips::StateClip(state).empty()) << ScannerStateName(state);
    } else {
      ExpectClip(SoundClips::StateClip(state), it->second, ScannerStateName(state));
    }
    // Checked for every state, including those without a clip, which must not report a loop.
    EXPECT_EQ(SoundClips::HasLoop(state), kLooping.count(state) == 1) << ScannerStateName(state);
  }
}

TEST(SoundClips, EveryTriggerClipHasItsLength) {
  for (int t = 0; t < kTriggerCount; ++t) {
    const auto trigger = static_cast<T>(t);
    const auto it = kTriggerSamples.find(trigger);
    if (it == kTriggerSamples.end()) {
      EXPECT_TRUE(SoundClips::TriggerClip(trigger).empty()) << TriggerName(trigger);
    } else {
      ExpectClip(SoundClips::TriggerClip(trigger), it->second, TriggerName(trigger));
    }
  }
}

TEST(SoundClips, ChordsExistExactlyForTheListedPairsAndAreAsLongAsTheirState) {
  int chords = 0;
  for (int s = 0; s < kScannerStateCount; ++s) {
    for (int t = 0; t < kTriggerCount; ++t) {
      const auto key = std::pair(static_cast<S>(s), static_cast<T>(t));
      const auto clip = SoundClips::ChordClip(key.first, key.second);
      // Any pair not listed must have no chord, across the whole state × trigger grid.
      if (kChords.count(key) == 0) {
        EXPECT_TRUE(clip.empty()) << ScannerStateName(key.first) << "+" << TriggerName(key.second);
        continue;
      }
      ++chords;
      // A chord has its state's length, not its trigger's; the chord's file name labels any
      // failure.
      ExpectClip(clip, kStateSamples.at(key.first), SoundClips::ChordFileName(key.first, key.second));
      // A chord is its state's clip combined with its trigger's: it differs from both.
      EXPECT_FALSE(std::equal(clip.begin(), clip.end(), SoundClips::StateClip(key.first).begin()));
    }
  }
  // All 19 listed pairs were reached by the loops, so none lies outside the enum ranges.
  EXPECT_EQ(chords, 19);
}

// States take the loop_ prefix even when they do not loop; chords put the state before the
// trigger.
TEST(SoundClips, FileNamesFollowTheCutListScheme) {
  EXPECT_EQ(SoundClips::StateFileName(S::Ready), "loop_Ready.wav");
  EXPECT_EQ(SoundClips::TriggerFileName(T::ScanPressed), "trigger_ScanPressed.wav");
  EXPECT_EQ(SoundClips::ChordFileName(S::Ready, T::CancelPressed), "chord_Ready_CancelPressed.wav");
}

TEST(SoundAttribute, MembersWithAClipHaveASoundingPattern) {
  for (int s = 0; s < kScannerStateCount; ++s) {
    const auto state = static_cast<S>(s);
    // Holds both ways for states: Silent exactly when the clip is empty.
    EXPECT_EQ(SoundAttributeOf(state).pattern == SoundPattern::Silent, SoundClips::StateClip(state).empty())
        << ScannerStateName(state);
  }
  for (int t = 0; t < kTriggerCount; ++t) {
    const auto trigger = static_cast<T>(t);
    // For triggers only one way holds, since a trigger without a clip may still describe a sound.
    if (!SoundClips::TriggerClip(trigger).empty()) {
      EXPECT_NE(SoundAttributeOf(trigger).pattern, SoundPattern::Silent) << TriggerName(trigger);
    }
  }
  // ScanTimeout describes a sound but has no clip.
  EXPECT_EQ(SoundAttributeOf(T::ScanTimeout), (SoundAttribute{SoundPattern::TwoNote, SoundMood::Negative,
                                                              SoundRegister::Mid}));
  // A value past the enum's range still gets an attribute, with the Silent pattern.
  EXPECT_EQ(SoundAttributeOf(static_cast<S>(99)).pattern, SoundPattern::Silent);
}

}  // namespace
