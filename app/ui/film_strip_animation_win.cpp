/*
 * Draws the main window's scrolling film strip. Create makes an owner-drawn button and four
 * off-screen strips, one per film type; each strip repeats a 24-bit tile across a bitmap wider
 * than the control. SetFilmType chooses the current strip. Tick advances the shared motion state
 * and repaints only when that state reports a change. DrawItem copies the control's width of the
 * current strip from the motion's offset. All state is held in file-level globals, so Create must
 * run first and only one control is served.
 */
#include "app/ui/film_strip_animation_win.h"

#include <array>
#include <vector>

#include "app/ui/ui_pictures.h"

namespace FilmStripAnimation {
namespace {

constexpr int kStripWidth = 224;  // the tile seven times
// Narrower than the strip, so a slice of the strip can be shown at the motion's offset.
constexpr int kViewWidth = 181;
constexpr int kHeight = 32;

HWND g_control = nullptr;
std::array<HDC, 4> g_strips{};  // ColorNegative, ColorReversal, BW, BWC41; they live as long as the program
HDC g_current = nullptr;
FilmStripMotion g_motion;

// Uploads the tile into a device-compatible bitmap, then repeats it across a new strip bitmap;
// returns the strip's memory DC with its bitmap selected, or null when either the tile or the
// strip cannot be made.
HDC MakeStrip(HDC dc, const std::vector<uint8_t>& tile) {
  HDC tileDc = CreateCompatibleDC(dc);
  HBITMAP tileBitmap = CreateCompatibleBitmap(dc, UiPictures::kTileSide, kHeight);
  if (tileDc == nullptr || tileBitmap == nullptr) {
    if (tileBitmap) DeleteObject(tileBitmap);
    if (tileDc) DeleteDC(tileDc);
    return nullptr;
  }
  HGDIOBJ tileOld = SelectObject(tileDc, tileBitmap);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = UiPictures::kTileSide;
  info.bmiHeader.biHeight = -kHeight;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  // DIB rows are padded to a multiple of 4 bytes, so the tile vector must hold kHeight rows in
  // that padded 24-bit layout.
  SetDIBits(tileDc, tileBitmap, 0, kHeight, tile.data(), &info, DIB_RGB_COLORS);

  HDC stripDc = CreateCompatibleDC(dc);
  HBITMAP stripBitmap = CreateCompatibleBitmap(dc, kStripWidth, kHeight);
  if (stripDc != nullptr && stripBitmap != nullptr) {
    // The DC's original bitmap is not kept, because the strip stays selected in this DC for the
    // program's life.
    SelectObject(stripDc, stripBitmap);
    // Copies the tile at x = 0, kTileSide, 2 × kTileSide, and so on, until the 224-pixel strip is
    // filled.
    for (int x = 0; x < kStripWidth; x += UiPictures::kTileSide) {
      BitBlt(stripDc, x, 0, UiPictures::kTileSide, kHeight, tileDc, 0, 0, SRCCOPY);
    }
  } else {
    if (stripBitmap) DeleteObject(stripBitmap);
    if (stripDc) DeleteDC(stripDc);
    stripDc = nullptr;
  }
  // The tile bitmap is deselected first, since a bitmap still selected into a DC cannot be
  // deleted.
  SelectObject(tileDc, tileOld);
  DeleteDC(tileDc);
  DeleteObject(tileBitmap);
  return stripDc;
}

// Maps film codes to strip indices in the order Create builds them: 2 gives 1, 4 gives 2, 8 gives
// 3, and any other code gives 0 (for example 8, B&W C-41, gives index 3).
int StripIndex(int filmColor) {
  switch (filmColor) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return 0;
  }
}

}  // namespace

void Create(HWND parent) {
  // BS_OWNERDRAW makes the parent receive WM_DRAWITEM for this control, which the parent passes to
  // DrawItem.
  g_control = CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 370, 76, kViewWidth, kHeight,
                              parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(kControlId)), nullptr, nullptr);
  // The parent's DC serves only as the reference for the compatible DCs and bitmaps.
  HDC dc = GetDC(parent);
  const int types[] = {1, 2, 4, 8};
  for (int i = 0; i < 4; ++i) g_strips[i] = MakeStrip(dc, UiPictures::FilmTilePixels(types[i]));
  ReleaseDC(parent, dc);
  g_current = g_strips[0];
}

void SetFilmType(int filmColor) {
  // Becomes null if that strip could not be made; DrawItem then draws nothing.
  g_current = g_strips[StripIndex(filmColor)];
  // No background erase: the copy in DrawItem covers the whole control.
  if (g_control) InvalidateRect(g_control, nullptr, FALSE);
}

void Tick(int direction, int interval, bool scanning) {
  if (g_control == nullptr) return;
  if (g_motion.Tick(direction, interval, scanning)) InvalidateRect(g_control, nullptr, FALSE);
}

void DrawItem(const DRAWITEMSTRUCT* item) {
  if (item == nullptr || item->CtlID != kControlId || g_current == nullptr) return;
  // Copies a kViewWidth × kHeight area of the current strip, starting g_motion.Offset() pixels
  // into it.
  BitBlt(item->hDC, 0, 0, kViewWidth, kHeight, g_current, g_motion.Offset(), 0, SRCCOPY);
}

HWND Control() { return g_control; }
int Offset() { return g_motion.Offset(); }

}  // namespace FilmStripAnimation
