/*
 * Checks the tracker-module player against a bundled module found through an environment variable.
 * The tests cover the file's header layout, a length close to what an external command-line player
 * reports, and rendering through DemoCredits::RenderMusic and tracker_render_pcm. They also check
 * that unloadable input gives 0 or an empty buffer. The length check runs the external tool
 * through popen and parses its duration line, so the tool must be reachable from the shell.
 */
#include "app/ui/tracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/ui/demo_credits.h"
#include "tests/support/file_bytes.h"

namespace {

// The resources variable must be set before the run, since getenv gives null when it is missing
// and a std::string cannot be built from null.
std::string ModulePath() { return std::string(std::getenv("NORVALE_RESOURCES")) + "/music.mod"; }

std::vector<uint8_t> Module() {
  const std::string bytes = ReadFileBytes(ModulePath());
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The module's duration in milliseconds as an independent player (libopenmpt's openmpt123) measures it.
int IndependentLengthMs() {
  // Error output is folded into the pipe with 2>&1 so that a failure message is read instead of
  // lost, and the path is single-quoted for the shell.
  FILE* pipe = popen(("openmpt123 --info '" + ModulePath() + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  // "Duration...: 05:59.950"
  const size_t line = output.find("Duration");
  if (line == std::string::npos) return -1;
  const size_t colon = output.find(": ", line);
  int minutes = 0, seconds = 0, ms = 0;
  if (colon == std::string::npos || std::sscanf(output.c_str() + colon + 2, "%d:%d.%d", &minutes, &seconds, &ms) != 3) {
    return -1;
  }
  // For "05:59.950" this gives (5 × 60 + 59) × 1000 + 950 = 359950; a missing line or any unparsed
  // field returns -1, which the length test rejects.
  return (minutes * 60 + seconds) * 1000 + ms;
}

TEST(Tracker, TheCreditsModuleHasItsLayout) {
  const std::vector<uint8_t> module = Module();
  // Every offset below assumes this exact file.
  ASSERT_EQ(module.size(), 99752u);
  // In the ProTracker layout the four-character format tag sits at offset 1080, byte 950 holds the
  // song length and the 128-entry order table starts at 952.
  EXPECT_EQ(std::string(module.begin() + 1080, module.begin() + 1084), "M.K.");
  EXPECT_EQ(module[950], 63);  // song positions
  EXPECT_EQ(*std::max_element(module.begin() + 952, module.begin() + 952 + 128) + 1, 50);  // patterns
}

TEST(Tracker, LengthAgreesWithAnIndependentPlayer) {
  const std::vector<uint8_t> module = Module();
  const int ms = tracker_length_ms(module.data(), static_cast<int>(module.size()));
  const int reference = IndependentLengthMs();
  ASSERT_GT(reference, 0) << "openmpt123 did not report a duration";
  // With a reference of 359950 ms, 2 % allows about 7199 ms, so the fixed 1000 ms bound below is
  // the stricter one.
  EXPECT_NEAR(ms, reference, reference * 0.02);
  // libmodplug measures whole seconds: the bound is not so loose that a wrong unit would pass.
  EXPECT_NEAR(ms, reference, 1000);
}

TEST(Tracker, RendersTheWholeSongOnceAsStereoBytes) {
  const std::vector<uint8_t> module = Module();
  const std::vector<uint8_t> pcm = DemoCredits::RenderMusic(module);
  const int ms = tracker_length_ms(module.data(), static_cast<int>(module.size()));
  // The render is 8-bit stereo at 11025 Hz, so each second is 2 × 11025 bytes; 7938000 bytes would
  // be 360 s.
  const double seconds = pcm.size() / 2.0 / 11025.0;
  // Not padded with silence up to the buffer's 10 % headroom.
  EXPECT_NEAR(seconds, ms / 1000.0, 1.0);
  EXPECT_EQ(pcm.size() % 2, 0u);
  const auto [low, high] = std::minmax_element(pcm.begin(), pcm.end());
  // Unsigned 8-bit samples centre on 128, so values below 100 and above 156 show a signal swinging
  // both ways rather than silence.
  EXPECT_LT(*low, 100);
  EXPECT_GT(*high, 156);
}

TEST(Tracker, RenderStopsAtCapacity) {
  const std::vector<uint8_t> module = Module();
  std::vector<uint8_t> out(10000, 0xEE);
  // Capacity 4000 bytes at 11025 Hz, 2 channels, 8 bits: the call returns exactly the capacity,
  // and the 0xEE sentinel at index 4000 shows nothing was written past it.
  EXPECT_EQ(tracker_render_pcm(module.data(), static_cast<int>(module.size()), out.data(), 4000, 11025, 2, 8), 4000);
  EXPECT_EQ(out[4000], 0xEE);
}

TEST(Tracker, AnUnloadableModuleGivesNothing) {
  const std::vector<uint8_t> junk(64, 0x5A);
  std::vector<uint8_t> out(100);
  // Sixty-four identical bytes are no module, so both the length and the render give 0, and so
  // does a null buffer.
  EXPECT_EQ(tracker_length_ms(junk.data(), static_cast<int>(junk.size())), 0);
  EXPECT_EQ(tracker_render_pcm(junk.data(), static_cast<int>(junk.size()), out.data(), 100, 11025, 2, 8), 0);
  EXPECT_EQ(tracker_length_ms(nullptr, 0), 0);
  EXPECT_TRUE(DemoCredits::RenderMusic({}).empty());
  EXPECT_TRUE(DemoCredits::RenderMusic(junk).empty());
}

}  // namespace
