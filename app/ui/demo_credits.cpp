/*
 * Renders the credits demo into one shared pixel buffer: stars, copper bars, a spinning wireframe
 * torus, a title, a wavy scroller and meters, each phased in over time. All state lives in the
 * single Scene from TheScene. ResetScene must run before the first RenderFrame, because it builds
 * the font, stars and torus. Every effect takes its time from the frame counter, which RenderFrame
 * advances at an assumed 30 frames per second. Mouse moves feed a travel counter that
 * TravelClosesAfterFrame checks to end the credits.
 */
#include "app/ui/demo_credits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include "app/ui/audio_output.h"
#include "app/ui/demo_credits_glyphs.h"
#include "app/ui/demo_credits_internal.h"

namespace DemoCredits {

Scene& TheScene() {
  // Never deleted, so the scene stays valid until the process ends.
  static Scene* scene = new Scene;  // outlives every credits thread
  return *scene;
}

namespace {

constexpr int kTorusMajor = 24;
constexpr int kTorusMinor = 12;
constexpr double kPi = std::numbers::pi;

// Ramps from 0 at `start` to 1 over 0.3 s. With start 0.3, t = 0.45 gives 0.5.
float Fade(float t, float start) { return std::clamp((t - start) / 0.3f, 0.0f, 1.0f); }

// Byte `index` of the word, counting from the low byte (red in words from Hsv).
uint32_t Component(uint32_t word, int index) { return (word >> (8 * index)) & 0xFF; }

// Points outside the frame are dropped, so callers may draw past the edges.
void Put(uint32_t* pixels, int x, int y, uint32_t colour) {
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels[y * kWidth + x] = colour;
}

}  // namespace

// Multiplies each of the three low bytes by level / 255 and clears the top byte. Level 128 turns
// 0xFF into 128.
uint32_t Scale(uint32_t word, int level) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) out |= (Component(word, c) * static_cast<uint32_t>(level) / 255) << (8 * c);
  return out;
}

// Each channel weights the source by alpha and the destination by 255 - alpha. Alpha 255 gives the
// source and 0 the destination.
uint32_t Blend(uint32_t destination, uint32_t source, int alpha) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const uint32_t mixed = (Component(source, c) * static_cast<uint32_t>(alpha) +
                            Component(destination, c) * static_cast<uint32_t>(255 - alpha)) / 255;
    out |= mixed << (8 * c);
  }
  return out;
}

// Converts HSV to RGB with the hue in degrees, wrapped into [0, 360) first so that -30 acts as
// 330. Red goes in the low byte and blue in the third.
uint32_t Hsv(float h, float s, float v) {
  h = std::fmod(h, 360.0f);
  if (h < 0) h += 360.0f;
  const float c = v * s;
  const float x = c * (1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f));
  const float m = v - c;
  float r, g, b;
  if (h < 60) {
    r = c, g = x, b = 0;
  } else if (h < 120) {
    r = x, g = c, b = 0;
  } else if (h < 180) {
    r = 0, g = c, b = x;
  } else if (h < 240) {
    r = 0, g = x, b = c;
  } else if (h < 300) {
    r = x, g = 0, b = c;
  } else {
    r = c, g = 0, b = x;
  }
  // Clamped before conversion, so a value slightly above 1 still gives 255.
  auto byte = [](float value) { return static_cast<uint32_t>(std::clamp(value * 255.0f, 0.0f, 255.0f)) & 0xFF; };
  return byte(r + m) | byte(g + m) << 8 | byte(b + m) << 16;
}

// Returns to frame 0 with empty meters and no mouse history. It also rebuilds the font, stars and
// torus, so every showing starts alike.
void ResetScene() {
  Scene& s = TheScene();
  s.frame = 0;
  // -1 means there is no earlier point, so the first move adds no travel.
  s.lastMouseX = -1;
  s.lastMouseY = -1;
  s.mouseTravel = 0;
  for (int c = 0; c < 2; ++c) {
    s.meterLevel[c] = 0;
    s.meterPeak[c] = 0;
    s.peakHold[c] = 0;
  }
  BuildFont();
  InitStars();
  InitTorus();
}

void InitStars() {
  Scene& s = TheScene();
  // A fixed seed gives the same star field after every reset.
  std::mt19937 random(42);
  s.stars.resize(kStarCount);
  for (int i = 0; i < kStarCount; ++i) {
    s.stars[i].X = static_cast<float>(random() % kWidth);
    s.stars[i].Y = static_cast<float>(random() % kHeight);
    // Three speed layers by index: 0.5, 2.0 and 3.5 pixels per frame.
    s.stars[i].Speed = 0.5f + 1.5f * static_cast<float>(i % 3);
  }
}

void InitTorus() {
  Scene& s = TheScene();
  for (int i = 0; i < kTorusMajor; ++i) {
    // Points on a torus with a ring radius of 100 and a tube radius of 40, stored ring-major so
    // that index i * kTorusMinor + j matches DrawTorus.
    const double u = 2 * kPi * i / kTorusMajor;
    for (int j = 0; j < kTorusMinor; ++j) {
      const double v = 2 * kPi * j / kTorusMinor;
      float* point = s.torus[i * kTorusMinor + j];
      point[0] = static_cast<float>(std::cos(u) * (100 + 40 * std::cos(v)));
      point[1] = static_cast<float>(std::sin(u) * (100 + 40 * std::cos(v)));
      point[2] = static_cast<float>(40 * std::sin(v));
    }
  }
}

void BuildFont() {
  // Codes without glyph art stay blank because the font is cleared first.
  std::fill(std::begin(TheScene().font), std::end(TheScene().font), 0);
  for (const GlyphArt& glyph : kGlyphArt) SetGlyph(static_cast<unsigned char>(glyph.code), glyph.rows);
}

void SetGlyph(int code, const uint8_t rows[8]) {
  // Only codes 32 to 126 have a slot. Each slot is 8 row bytes at (code - 32) * 8.
  if (code < 32 || code > 126) return;
  std::copy(rows, rows + 8, TheScene().font + (code - 32) * 8);
}

void RenderFrame() {
  Scene& s = TheScene();
  // Seconds at 30 frames per second: frame 15 gives t = 0.5.
  const float t = static_cast<float>(s.frame) / 30.0f;
  ClearFrame();
  DrawStars();
  // Each layer here appears at its threshold and fades in through Fade from the same start.
  if (t > 0.3f) DrawCopperBars(t);
  if (t > 0.6f) DrawTorus(t);
  if (t > 0.8f) DrawTitle(t);
  if (t > 1.0f) DrawScroller(t);
  if (t > 1.2f) DrawMeters(t);
  // The first half second dims the whole frame. At t = 0.25 the level is 127, about half.
  if (t < 0.5f) {
    const int level = static_cast<int>(t * 255.0f * 2.0f);
    for (uint32_t& word : s.pixels) word = Scale(word, level);
  }
  // Advancing after drawing makes frame 0 the first frame drawn.
  ++s.frame;
}

void ClearFrame() { std::fill(TheScene().pixels.begin(), TheScene().pixels.end(), 0u); }

void DrawStars() {
  Scene& s = TheScene();
  for (Star& star : s.stars) {
    star.Y += star.Speed;
    // A star leaving the bottom re-enters at the top, moved 137 pixels sideways and wrapped across
    // the width.
    if (star.Y >= kHeight) {
      star.Y -= kHeight;
      star.X = std::fmod(star.X + 137.0f, static_cast<float>(kWidth));
    }
    // Faster stars are brighter: speeds 0.5, 2.0 and 3.5 give greys of 125, 200 and 255.
    const uint32_t grey = static_cast<uint32_t>(std::min(255, 100 + static_cast<int>(star.Speed * 50.0f)));
    Put(s.pixels.data(), static_cast<int>(star.X), static_cast<int>(star.Y), grey | grey << 8 | grey << 16);
  }
}

void DrawCopperBars(float t) {
  Scene& s = TheScene();
  const float fade = Fade(t, 0.3f);
  for (int i = 0; i < 4; ++i) {
    // Bar centres swing between rows 83 and 415 (249 ± 166), and each bar is about a quarter
    // period apart from the next.
    const int centre = static_cast<int>(std::sin(1.57f * i + 1.5f * t) * 166.0f + 249.0f);
    const float hue = std::fmod(90.0f * i + 30.0f * t, 360.0f);
    for (int d = -20; d <= 20; ++d) {
      const int row = centre + d;
      if (row < 0 || row >= kHeight) continue;
      // Falls from 1 at the centre row to 0 at ±20 rows, times the fade. This one factor scales
      // both the colour value and the alpha.
      const float k = (1.0f - static_cast<float>(std::abs(d)) / 20.0f) * fade;
      const uint32_t colour = Hsv(hue + 2.0f * d, 0.8f, 0.6f * k);
      const int alpha = static_cast<int>(180.0f * k);
      uint32_t* line = s.pixels.data() + row * kWidth;
      for (int x = 0; x < kWidth; ++x) line[x] = Blend(line[x], colour, alpha);
    }
  }
}

void DrawTorus(float t) {
  Scene& s = TheScene();
  const float fade = Fade(t, 0.6f);
  // Rotations about x, y and z, applied in that order, each at its own rate.
  const float a = 0.7f * t, b = 0.5f * t, c = 0.3f * t;
  const float hue = std::fmod(60.0f * t, 360.0f);
  int sx[kTorusPoints], sy[kTorusPoints];
  float depth[kTorusPoints];
  for (int p = 0; p < kTorusPoints; ++p) {
    const float x = s.torus[p][0], y = s.torus[p][1], z = s.torus[p][2];
    const float y1 = y * std::cos(a) - z * std::sin(a);
    const float z1 = y * std::sin(a) + z * std::cos(a);
    const float x2 = x * std::cos(b) + z1 * std::sin(b);
    const float z2 = -x * std::sin(b) + z1 * std::cos(b);
    const float x3 = x2 * std::cos(c) - y1 * std::sin(c);
    const float y3 = x2 * std::sin(c) + y1 * std::cos(c);
    // Perspective with the eye 300 units away, so z2 = 0 scales by 4/3 and lower z2 grows. The
    // image is centred near (290, 209).
    const float f = 400.0f / (z2 + 300.0f);
    sx[p] = static_cast<int>(x3 * f + 290.0f);
    sy[p] = static_cast<int>(y3 * f + 209.0f);
    depth[p] = z2;
  }
  auto edge = [&](int p, int e) {
    // The mean depth of the edge's ends is mapped from [-140, 140] to [0, 1]. Nearer edges get a
    // higher value and less saturation.
    const float d = std::clamp(((depth[p] + depth[e]) / 2.0f + 140.0f) / 280.0f, 0.0f, 1.0f);
    const float nearness = 1.0f - d;
    DrawLine(sx[p], sy[p], sx[e], sy[e], Hsv(hue, 1.0f - 0.7f * nearness, (0.25f + 0.75f * nearness) * fade));
  };
  for (int i = 0; i < kTorusMajor; ++i) {
    for (int j = 0; j < kTorusMinor; ++j) {
      const int p = i * kTorusMinor + j;
      // Each point links to the next point around the tube and the next around the ring, wrapping
      // with %, so every edge is drawn once.
      edge(p, i * kTorusMinor + (j + 1) % kTorusMinor);
      edge(p, ((i + 1) % kTorusMajor) * kTorusMinor + j);
    }
  }
}

// Bresenham's integer line, with dy kept negative so one error term steps both axes. Both end
// points are drawn, and Put clips them.
void DrawLine(int x0, int y0, int x1, int y1, uint32_t colour) {
  uint32_t* pixels = TheScene().pixels.data();
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    Put(pixels, x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

void DrawTitle(float t) {
  static const char kTitle[] = "NORVALE DEVEREZ";
  const float fade = Fade(t, 0.8f);
  // Brightness pulses between 0.2 and 1.0 with sin(2t), times the fade.
  const float level = ((std::sin(2.0f * t) + 1.0f) / 2.0f * 0.8f + 0.2f) * fade;
  const float baseHue = std::fmod(80.0f * t, 360.0f);
  // Letters are 32 pixels apart, which is 8 glyph columns at scale 4.
  for (int i = 0; i < 15; ++i) {
    DrawBigChar(static_cast<unsigned char>(kTitle[i]), 50 + 32 * i, 30, 4,
                Hsv(std::fmod(20.0f * i + baseHue, 360.0f), 1.0f, 1.0f), static_cast<int>(level * 255.0f));
  }
}

// Each set glyph bit becomes a scale-by-scale block blended at `alpha`. Bit 0x80 is the leftmost
// column.
void DrawBigChar(int code, int x, int y, int scale, uint32_t colour, int alpha) {
  if (code < 32 || code > 126) return;
  Scene& s = TheScene();
  const uint8_t* glyph = s.font + (code - 32) * 8;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      if ((glyph[r] & (0x80 >> c)) == 0) continue;
      for (int by = 0; by < scale; ++by) {
        for (int bx = 0; bx < scale; ++bx) {
          const int px = x + scale * c + bx, py = y + scale * r + by;
          if (px < 0 || px >= kWidth || py < 0 || py >= kHeight) continue;
          uint32_t& word = s.pixels[py * kWidth + px];
          word = Blend(word, colour, alpha);
        }
      }
    }
  }
}

void DrawScroller(float t) {
  const float fade = Fade(t, 1.0f);
  const std::string& text = ScrollerText();
  // The text's width in pixels at 8 per character; the scroll offset wraps within it.
  const int width = 8 * static_cast<int>(text.size());
  const int scroll = static_cast<int>(80.0f * t) % width;
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    // Characters start at the right edge and move left by `scroll`. Those lying outside the frame
    // are skipped.
    const int x = 8 * i - scroll + kWidth;
    if (x < -8 || x >= kWidth) continue;
    // Each character bobs ±15 rows around row 418, with a phase step of 0.3 per character that
    // forms the wave.
    const int y = 418 + static_cast<int>(std::sin(3.0f * t + 0.3f * i) * 15.0f);
    DrawChar(static_cast<unsigned char>(text[i]), x, y, Hsv(std::fmod(100.0f * t + 10.0f * i, 360.0f), 1.0f, fade));
  }
}

void DrawChar(int code, int x, int y, uint32_t colour) {
  if (code < 32 || code > 126) return;
  Scene& s = TheScene();
  const uint8_t* glyph = s.font + (code - 32) * 8;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      if (glyph[r] & (0x80 >> c)) Put(s.pixels.data(), x + c, y + r, colour);
    }
  }
}

void OnMouseMove(int x, int y) {
  Scene& s = TheScene();
  // Travel adds the horizontal plus vertical distance between successive points.
  if (s.lastMouseX >= 0) s.mouseTravel += std::abs(x - s.lastMouseX) + std::abs(y - s.lastMouseY);
  s.lastMouseX = x;
  s.lastMouseY = y;
}

// After frame 30, more than 200 pixels of travel closes the credits. Otherwise travel is cleared
// every 15 frames, so only quick movement adds up.
bool TravelClosesAfterFrame() {
  Scene& s = TheScene();
  if (s.frame > 30 && s.mouseTravel > 200) return true;
  if (s.frame % 15 == 0) s.mouseTravel = 0;
  return false;
}

// Built once on first use and returned by reference, so its size stays fixed for DrawScroller.
const std::string& ScrollerText() {
  static const std::string text =
      " NORVALE DEVEREZ  ///  A SALUTE TO THE F135, PULLING ROLL AFTER ROLL  ///  "
      "GREETINGS TO EVERY FILM MAKER STILL COATING EMULSION  ///  GREETINGS TO ALL DEMO GROUPS  ///  "
      "RUNNING ON WINDOWS XP AND UP, AND ON WINE  ///  FILM IS NOT DEAD  ///  SHOOT ANALOGUE!  ///  "
      "WRITTEN IN PLAIN C++  ///  MUSIC: NORVALE TEAM - NORVALE CREDITS /// PRESS ANY KEY TO EXIT   ///    ";
  return text;
}

// FrameBuffer points at the scene's pixels, which the next RenderFrame overwrites.
const uint32_t* FrameBuffer() { return TheScene().pixels.data(); }
int Frame() { return TheScene().frame; }
const uint8_t* Font() { return TheScene().font; }
const std::vector<Star>& Stars() { return TheScene().stars; }

}  // namespace DemoCredits
