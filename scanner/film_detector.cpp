/*
 * Turns each readout's brightness into film events with a three-state machine. ReadoutBrightness
 * reduces a raw readout to one number. Step first averages the leader's brightness into a
 * baseline, then counts consecutive readouts against it and fires an event once a streak is long
 * enough. A readout that breaks a streak resets it, and once Ended is reached every later readout
 * is ignored.
 */
#include "scanner/film_detector.h"

#include <string>

#include "base/byte_order.h"
#include "base/console.h"
#include "base/decimal_text.h"

namespace {

// Readouts with light that are averaged into the leader baseline before any streak counting
// starts.
constexpr int32_t kBaselineReadouts = 15;
constexpr int32_t kFilmStreak = 20;    // readouts darker than half the leader before the film counts as in
constexpr int32_t kEndStreak = 500;    // readouts back at leader level (or black) before the film counts as out
constexpr double kFilmFactor = 0.5;
constexpr double kEndFactor = 0.95;
// A scanner whose leader was bright but that now reads almost black has lost the light path behind the film:
// that also ends the film.
constexpr int32_t kDarkReadout = 500;
constexpr double kBrightLeader = 1000.0;
constexpr int32_t kLogEvery = 50;

FilmEventArgs Event(FilmEventType type, int32_t brightness, double baseline, int32_t readoutCount) {
  FilmEventArgs event;
  event.EventType = type;
  event.Brightness = brightness;
  // The baseline is truncated toward zero, so 1100.7 reports as 1100.
  event.Threshold = static_cast<int32_t>(baseline);
  event.PacketCount = readoutCount;
  return event;
}

}  // namespace

const char* FilmStateText(FilmState state) {
  switch (state) {
    case FilmState::Leader: return "Leader";
    case FilmState::Film: return "Film";
    case FilmState::Ended: return "Ended";
  }
  return "?";
}

int32_t ReadoutBrightness(const uint8_t* readout, size_t length) {
  int64_t sum = 0;
  int32_t count = 0;
  // Each pixel p reads the two bytes at offset 6p + 4, so a full readout gives 150 samples and
  // needs 9558 bytes. With a length of 8000 the loop stops after pixel 1328, since pixel 1336
  // would need bytes up to 8022. A readout too short for pixel 400 returns 0.
  for (size_t pixel = 400; pixel <= 1592; pixel += 8) {
    const size_t offset = 2 * (3 * pixel + 2);
    if (offset + 2 > length) break;
    sum += LoadU16LE(readout + offset);
    ++count;
  }
  return count > 0 ? static_cast<int32_t>(sum / count) : 0;
}

std::optional<FilmEventArgs> FilmDetector::Step(int32_t brightness, int32_t readoutCount) {
  if (logLines_ && readoutCount % kLogEvery == 0) {
    Console::WriteLine("[RING] #" + std::to_string(readoutCount) + " brightness=" + std::to_string(brightness) +
                       " state=" + FilmStateText(state_) + " baseline=" + FormatFixed(baseline_, 0) +
                       " streak=" + std::to_string(streak_));
  }
  switch (state_) {
    case FilmState::Leader:
      if (baselineSamples_ < kBaselineReadouts) {
        // Readouts without light (b <= 0) say nothing about the leader.
        if (brightness > 0) {
          // Running mean. After readings of 1000 and then 1200, the baseline goes from 1000 to
          // (1000 * 1 + 1200) / 2 = 1100.
          baseline_ = (baseline_ * baselineSamples_ + brightness) / (baselineSamples_ + 1);
          ++baselineSamples_;
        }
        return std::nullopt;
      }
      if (baseline_ <= 0.0) return std::nullopt;
      // With a baseline of 1100, a readout below 550 extends the streak and the 20th in a row
      // fires FilmDetected. Any brighter readout starts the count over.
      if (brightness < kFilmFactor * baseline_) {
        if (++streak_ >= kFilmStreak) {
          state_ = FilmState::Film;
          streak_ = 0;
          return Event(FilmEventType::FilmDetected, brightness, baseline_, readoutCount);
        }
      } else {
        streak_ = 0;
      }
      return std::nullopt;

    case FilmState::Film: {
      // A readout counts toward the end when it is above 95% of the baseline (above 1045 for
      // 1100), or below 500 while the baseline exceeds 1000. 500 such readouts in a row end the
      // film.
      const bool counts = brightness > kEndFactor * baseline_ ||
                          (brightness < kDarkReadout && baseline_ > kBrightLeader);
      if (counts) {
        if (++streak_ >= kEndStreak) {
          state_ = FilmState::Ended;
          streak_ = 0;
          if (logLines_) {
            Console::WriteLine("[RING] Film ended: brightness=" + std::to_string(brightness) +
                               " baseline=" + FormatFixed(baseline_, 0) + " after " + std::to_string(readoutCount) +
                               " readouts");
          }
          return Event(FilmEventType::FilmEnded, brightness, baseline_, readoutCount);
        }
      } else if (streak_ > 0) {
        // Only a streak that had begun is reset and logged, so ordinary film readouts add nothing
        // to the log.
        if (logLines_) {
          Console::WriteLine("[RING] Film-end streak reset at " + std::to_string(streak_) +
                             " (brightness=" + std::to_string(brightness) + ")");
        }
        streak_ = 0;
      }
      return std::nullopt;
    }

    // Ended is final: this detector gives no further events.
    case FilmState::Ended:
      return std::nullopt;
  }
  return std::nullopt;
}
