// The credits' process-wide state, shared by the picture and the music halves.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ui/demo_credits.h"

class IAudioBuffer;

namespace DemoCredits {

constexpr int kTorusPoints = 288;
constexpr float kBlockSeconds = 0.05f;

struct Scene {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight);  // rows top to bottom
  int frame = 0;
  int lastMouseX = -1;
  int lastMouseY = -1;
  int mouseTravel = 0;
  std::vector<Star> stars;
  float torus[kTorusPoints][3] = {};
  uint8_t font[kFontBytes] = {};
  int blockCount = 0;
  std::vector<float> levels[2];  // per channel, one value per 0.05 s block; empty without music
  float meterLevel[2] = {};
  float meterPeak[2] = {};
  int peakHold[2] = {};
  IAudioBuffer* music = nullptr;  // owned by the credits window
};

Scene& TheScene();

}  // namespace DemoCredits
