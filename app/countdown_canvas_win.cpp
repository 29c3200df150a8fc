// The dial drawn with GDI into a 32-bit top-down section of a private memory context: no window is touched, so the
// capture thread draws it without waiting for the UI thread.
#include <windows.h>

#include <cstring>

#include "app/countdown_dial.h"

namespace PakonScan {
namespace {

constexpr int kSide = 96;
constexpr COLORREF kWhite = RGB(255, 255, 255);

class GdiCountdownCanvas final : public ICountdownCanvas {
 public:
  bool Begin() override {
    screen_ = GetDC(nullptr);
    memory_ = screen_ != nullptr ? CreateCompatibleDC(screen_) : nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kSide;
    info.bmiHeader.biHeight = -kSide;  // rows from the top, as the thumbnail keeps them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = memory_ != nullptr ? CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap_ == nullptr || bits == nullptr) {
      Release();
      return false;
    }
    bits_ = static_cast<uint8_t*>(bits);
    previousBitmap_ = SelectObject(memory_, bitmap_);
    for (int i = 0; i < kSide * kSide; ++i) {
      uint8_t* pixel = bits_ + 4 * i;
      pixel[0] = pixel[1] = pixel[2] = 0;
      pixel[3] = 0xFF;
    }
    return true;
  }

  void Circle(int left, int top, int right, int bottom) override {
    HPEN pen = CreatePen(PS_SOLID, 2, kWhite);
    HGDIOBJ previousPen = SelectObject(memory_, pen);
    HGDIOBJ previousBrush = SelectObject(memory_, GetStockObject(HOLLOW_BRUSH));
    Ellipse(memory_, left, top, right, bottom);
    SelectObject(memory_, previousBrush);
    SelectObject(memory_, previousPen);
    DeleteObject(pen);
  }

  void Line(int x0, int y0, int x1, int y1) override {
    HPEN pen = CreatePen(PS_SOLID, 2, kWhite);
    HGDIOBJ previousPen = SelectObject(memory_, pen);
    MoveToEx(memory_, x0, y0, nullptr);
    LineTo(memory_, x1, y1);
    SelectObject(memory_, previousPen);
    DeleteObject(pen);
  }

  void CentredText(const std::string& text) override {
    HFONT font = CreateFontW(52, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, FF_SWISS, L"Franklin Gothic Medium");
    HGDIOBJ previousFont = font != nullptr ? SelectObject(memory_, font) : nullptr;
    SetTextColor(memory_, kWhite);
    SetBkMode(memory_, TRANSPARENT);
    const std::wstring wide(text.begin(), text.end());  // decimal digits only
    RECT area{0, 0, kSide, kSide};
    DrawTextW(memory_, wide.c_str(), static_cast<int>(wide.size()), &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (font != nullptr) {
      SelectObject(memory_, previousFont);
      DeleteObject(font);
    }
  }

  void End(uint8_t* pixels) override {
    GdiFlush();  // the section's bits are only current once GDI has drawn everything queued
    // GDI leaves the fourth byte of what it drew at 0; the thumbnail is opaque.
    for (int i = 0; i < kSide * kSide; ++i) bits_[4 * i + 3] = 0xFF;
    std::memcpy(pixels, bits_, static_cast<size_t>(kSide) * kSide * 4);
    Release();
  }

 private:
  void Release() {
    if (bitmap_ != nullptr) {
      if (previousBitmap_ != nullptr) SelectObject(memory_, previousBitmap_);
      DeleteObject(bitmap_);
    }
    if (memory_ != nullptr) DeleteDC(memory_);
    if (screen_ != nullptr) ReleaseDC(nullptr, screen_);
    screen_ = nullptr;
    memory_ = nullptr;
    bitmap_ = nullptr;
    previousBitmap_ = nullptr;
    bits_ = nullptr;
  }

  HDC screen_ = nullptr;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previousBitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
};

}  // namespace

ICountdownCanvas& PlatformCountdownCanvas() {
  static GdiCountdownCanvas canvas;
  return canvas;
}

}  // namespace PakonScan
