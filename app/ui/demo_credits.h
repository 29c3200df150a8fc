// The credits screen's picture and music, drawn in software: star field, colour bars, a wire-frame torus, the
// title, a sine scroller and two level meters following the music. Process-wide state, used by the credits thread
// only (the window and its playback are in demo_credits_win.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class IAudioBuffer;

namespace DemoCredits {

constexpr int kWidth = 580;
constexpr int kHeight = 498;
constexpr int kStarCount = 256;
constexpr int kFontBytes = 760;  // 8 bytes for each code from 32 to 126

struct Star {
  float X;
  float Y;
  float Speed;
};

// Frame-buffer words hold three 8-bit components (shown as blue, green, red); the top byte is 0.
uint32_t Scale(uint32_t word, int level);
uint32_t Blend(uint32_t destination, uint32_t source, int alpha);
uint32_t Hsv(float h, float s, float v);

// Set-up for one showing: frame 0, no mouse seen, meters at rest, stars, torus and font made.
void ResetScene();
void InitStars();
void InitTorus();
void BuildFont();
void SetGlyph(int code, const uint8_t rows[8]);

// Draws the next frame into the frame buffer and advances the frame counter.
void RenderFrame();
void ClearFrame();
void DrawStars();
void DrawCopperBars(float t);
void DrawTorus(float t);
void DrawTitle(float t);
void DrawScroller(float t);
void DrawMeters(float t);
void DrawChar(int code, int x, int y, uint32_t colour);
void DrawBigChar(int code, int x, int y, int scale, uint32_t colour, int alpha);
void DrawLine(int x0, int y0, int x1, int y1, uint32_t colour);

// The close-by-mouse rule: a mouse move adds |dx| + |dy| to the travel (from the second move on). After each
// frame, true when more than 30 frames were drawn and the travel passed 200 pixels; otherwise the travel restarts
// every 15 frames.
void OnMouseMove(int x, int y);
bool TravelClosesAfterFrame();

// The module rendered once as 11025 Hz 8-bit stereo PCM (empty when it cannot be loaded or rendered).
std::vector<uint8_t> RenderMusic(std::span<const uint8_t> module);
// The per-channel level of each 0.05 s block of that PCM, for the meters; an empty PCM leaves no level table.
void AnalyseLevels(std::span<const uint8_t> pcm);
// The playing music, whose cursor picks the meters' block; nullptr while none plays.
void SetMusicBuffer(IAudioBuffer* buffer);

// Read access for the window and the tests.
const uint32_t* FrameBuffer();
int Frame();
const std::string& ScrollerText();
const uint8_t* Font();
int BlockCount();
float Level(int channel, int block);
float MeterLevel(int channel);
float MeterPeak(int channel);
const std::vector<Star>& Stars();

}  // namespace DemoCredits
