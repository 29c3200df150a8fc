/*
 * Copies a window's area of the screen into a GDI bitmap and encodes it as PNG through GDI+ entry
 * points looked up at run time. Grab blits the screen rectangle under the window into a compatible
 * bitmap and can draw the fast-forward mark over it. It then hands the bitmap to a GdiImage, which
 * owns it from then on. SavePng and StartGdiPlus both go through Api(), the one table of bound
 * GDI+ functions. Neither calls anything unless all four entries were found. GDI+ calls need
 * GdiplusStartup to have run, which StartGdiPlus does.
 */
#include "app/ui/screen_grabber_win.h"

#include <windows.h>
// GDI+ needs the COM declarations that the lean Windows header leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "base/path_text.h"

namespace ScreenGrab {
namespace {

// GDI+ is bound by name, so that the program's imports stay those every Windows has and a missing gdiplus.dll
// costs only the screenshots.
struct GdiPlus {
  using StartupFn = Gdiplus::Status(WINAPI*)(ULONG_PTR*, const Gdiplus::GdiplusStartupInput*,
                                             Gdiplus::GdiplusStartupOutput*);
  using FromBitmapFn = Gdiplus::GpStatus(WINGDIPAPI*)(HBITMAP, HPALETTE, Gdiplus::GpBitmap**);
  using SaveFn = Gdiplus::GpStatus(WINGDIPAPI*)(Gdiplus::GpImage*, const WCHAR*, const CLSID*,
                                                const Gdiplus::EncoderParameters*);
  using DisposeFn = Gdiplus::GpStatus(WINGDIPAPI*)(Gdiplus::GpImage*);

  // Each pointer stays null when gdiplus.dll fails to load or lacks that export.
  StartupFn startup = nullptr;
  FromBitmapFn createFromBitmap = nullptr;
  SaveFn saveToFile = nullptr;
  DisposeFn dispose = nullptr;

  // A partial binding counts as no library, so no caller ever calls through a null pointer.
  bool Complete() const { return startup && createFromBitmap && saveToFile && dispose; }
};

template <typename Fn>
Fn Bound(HMODULE module, const char* name) {
  // The FARPROC goes through void* to reach the typed pointer; a missing export yields null.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const GdiPlus& Api() {
  // The function-local static loads the library and looks the names up once, on the first call. A
  // failed load is remembered too, so later calls do not retry.
  static const GdiPlus api = [] {
    GdiPlus bound;
    if (HMODULE module = LoadLibraryA("gdiplus.dll")) {
      bound.startup = Bound<GdiPlus::StartupFn>(module, "GdiplusStartup");
      bound.createFromBitmap = Bound<GdiPlus::FromBitmapFn>(module, "GdipCreateBitmapFromHBITMAP");
      bound.saveToFile = Bound<GdiPlus::SaveFn>(module, "GdipSaveImageToFile");
      bound.dispose = Bound<GdiPlus::DisposeFn>(module, "GdipDisposeImage");
    }
    return bound;
  }();
  return api;
}

// The platform's PNG encoder.
constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Owns the bitmap and deletes it when destroyed. Copying is deleted so that two objects never
// delete the same handle.
class GdiImage final : public IScreenImage {
 public:
  explicit GdiImage(HBITMAP bitmap) : bitmap_(bitmap) {}
  ~GdiImage() override { DeleteObject(bitmap_); }
  GdiImage(const GdiImage&) = delete;
  GdiImage& operator=(const GdiImage&) = delete;

  bool SavePng(const std::string& pathUtf8) override {
    // The UTF-8 path becomes a wide string because the GDI+ save call takes WCHAR paths.
    const std::wstring path = PathFromUtf8(pathUtf8).wstring();
    const GdiPlus& gdiplus = Api();
    if (!gdiplus.Complete()) return false;
    Gdiplus::GpBitmap* image = nullptr;
    // The GDI+ bitmap is built from the GDI bitmap with no palette; bitmap_ stays owned here.
    if (gdiplus.createFromBitmap(bitmap_, nullptr, &image) != Gdiplus::Ok) return false;
    const bool saved = gdiplus.saveToFile(image, path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
    // Disposed whether or not the save succeeded.
    gdiplus.dispose(image);
    if (!saved) DeleteFileW(path.c_str());  // no half-written frame
    return saved;
  }

 private:
  HBITMAP bitmap_;
};

// ">>" in yellow over a black shadow, wobbling by up to 3 pixels sideways and 2 up and down over six seconds.
void DrawFastMark(HDC target, int width, int height, int64_t nowMs) {
  SetBkMode(target, TRANSPARENT);
  HFONT font = CreateFontA(96, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_SWISS, "Arial");
  HGDIOBJ previous = SelectObject(target, font);
  // The fraction of a six-second cycle, turned into radians: nowMs = 1500 gives 1500/6000 = 0.25,
  // so the phase is π/2.
  const double phase = 2 * std::numbers::pi * (static_cast<double>(nowMs % 6000) / 6000.0);
  // trunc rounds toward zero, so the offset runs from -3 to 3 and reaches ±3 only at the peaks. At
  // phase π/2 with width 800, x = 400 + 3 - 45 = 358.
  const int x = width / 2 + static_cast<int>(std::trunc(3 * std::sin(phase))) - 45;
  // The cosine runs at 0.7 times the phase, so the vertical wobble does not repeat in step with
  // the sideways one. At phase π/2, 2·cos(1.0996) ≈ 0.91, which truncates to 0, so y = height/2 -
  // 48.
  const int y = height / 2 + static_cast<int>(std::trunc(2 * std::cos(0.7 * phase))) - 48;
  // The shadow is drawn first, 3 pixels down and right, so the yellow text drawn after it sits on
  // top.
  SetTextColor(target, RGB(0, 0, 0));
  TextOutA(target, x + 3, y + 3, ">>", 2);
  SetTextColor(target, RGB(255, 255, 0));
  TextOutA(target, x, y, ">>", 2);
  // The old font is restored before deletion, because a font must not be deleted while it is
  // selected into a DC.
  SelectObject(target, previous);
  DeleteObject(font);
}

class WindowGrabber final : public IScreenGrabber {
 public:
  bool IsMinimised(uintptr_t window) override { return IsIconic(reinterpret_cast<HWND>(window)) != FALSE; }

  // Whatever is on screen over the window is copied too: this is a picture of what the operator saw.
  std::unique_ptr<IScreenImage> Grab(uintptr_t window, bool fastMark, int64_t nowMs) override {
    // The whole-screen DC is the source; the window rectangle, in screen coordinates, picks the
    // area.
    HDC screen = GetDC(nullptr);
    if (!screen) return nullptr;
    RECT rect{};
    // The result is unchecked. For an invalid handle rect stays all zero, so width and height are
    // 0 and Grab returns null.
    GetWindowRect(reinterpret_cast<HWND>(window), &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) {
      ReleaseDC(nullptr, screen);
      return nullptr;
    }
    HDC memory = CreateCompatibleDC(screen);
    // The bitmap is made compatible with the screen DC, not the memory DC, whose default bitmap is
    // monochrome.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    // Each handle that was created is freed, so a partial failure leaks nothing.
    if (!memory || !bitmap) {
      if (bitmap) DeleteObject(bitmap);
      if (memory) DeleteDC(memory);
      ReleaseDC(nullptr, screen);
      return nullptr;
    }
    // The bitmap is selected into the memory DC so that BitBlt writes into it.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    if (fastMark) DrawFastMark(memory, width, height, nowMs);
    // The bitmap is deselected before it is handed on, since GDI+ must not read a bitmap that is
    // still selected into a DC.
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Ownership of the bitmap passes to the image.
    return std::make_unique<GdiImage>(bitmap);
  }
};

}  // namespace

bool StartGdiPlus() {
  const GdiPlus& gdiplus = Api();
  if (!gdiplus.Complete()) return false;
  Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback
  ULONG_PTR token = 0;
  return gdiplus.startup(&token, &input, nullptr) == Gdiplus::Ok;
}

// A fresh grabber each call; it holds no state of its own.
std::shared_ptr<IScreenGrabber> MakeWindowGrabber() { return std::make_shared<WindowGrabber>(); }

}  // namespace ScreenGrab
