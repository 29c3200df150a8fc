// Writes the countdown ticks the sound feedback plays for frames 1, 3 and 5 of 5 as WAV files, for the
// independent checks of sound_clips_oracle.py.
#include <cstdio>
#include <fstream>
#include <string>

#include "app/ui/countdown_tick.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: countdown_tick_dump DIRECTORY\n");
    return 2;
  }
  for (int index : {1, 3, 5}) {
    const float frequency = CountdownTick::Frequency(index, 5);
    const std::vector<uint8_t> wav = CountdownTick::Synthesize(frequency);
    std::ofstream out(std::string(argv[1]) + "/" + CountdownTick::Label(frequency) + ".wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    if (!out) return 1;
  }
  return 0;
}
