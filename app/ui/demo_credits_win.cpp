/*
 * Runs the credits window on its own detached thread. Start claims the single running flag;
 * DemoThread mutes the sound feedback, creates a borderless window over the owner with a back
 * bitmap, starts the music and a 33 ms timer, then pumps messages. Each timer tick renders a
 * frame, copies it to the window and may close it on mouse travel; a key or click also closes it.
 * Destroying the window ends the loop, and Cleanup releases everything and drops the running flag.
 */
#include "app/ui/demo_credits_win.h"

#include <windowsx.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread_name.h"
#include "app/ui/audio_output.h"
#include "app/ui/demo_credits.h"
#include "app/ui/program_resource.h"
#include "app/ui/sound_engine.h"
#include "app/ui/window_class_win.h"

namespace DemoCredits {
namespace {

constexpr UINT_PTR kFrameTimer = 9999;
constexpr UINT kFrameMs = 33;

struct Window {
  HWND owner = nullptr;
  HWND window = nullptr;
  HDC backDc = nullptr;
  HBITMAP backBitmap = nullptr;
  HGDIOBJ previousBitmap = nullptr;
  std::unique_ptr<IAudioDevice> soundDevice;
  std::unique_ptr<IAudioBuffer> musicBuffer;
  bool restoreSound = false;  // the sound feedback was on when the credits started
};

std::atomic<bool> g_running{false};
Window g_window;  // used by the credits thread only, between Start and the end of Cleanup
std::mutex g_testModuleMutex;
std::optional<std::vector<uint8_t>> g_testModule;

}  // namespace

bool IsRunning() { return g_running; }

void Start(HWND owner) {
  // exchange gives the previous value, so a second Start while the credits run returns at once.
  if (g_running.exchange(true)) return;
  // Clears the handles left by the previous showing before the new thread uses them.
  g_window = Window();
  g_window.owner = owner;
  // A background thread: the process may end while the credits run.
  std::thread([] {
    SetCurrentThreadName("DemoCredits");
    DemoThread();
  }).detach();
}

std::vector<uint8_t> LoadModule() {
  {
    std::lock_guard<std::mutex> lock(g_testModuleMutex);
    if (g_testModule) return *g_testModule;
  }
  return ProgramResource::Load(ProgramResource::kCreditsMusic);
}

void SetModuleForTest(std::optional<std::vector<uint8_t>> module) {
  std::lock_guard<std::mutex> lock(g_testModuleMutex);
  g_testModule = std::move(module);
}

void StartMusic(HWND window) {
  const std::vector<uint8_t> pcm = RenderMusic(LoadModule());
  AnalyseLevels(pcm);  // an empty PCM leaves no level table: the meters rest
  if (pcm.empty()) return;
  AudioOpenResult opened = OpenAudioOutput(window);
  if (opened.device == nullptr) return;  // rendered and measured, but silent
  // Channels, rate and bits match what RenderMusic produced.
  std::unique_ptr<IAudioBuffer> buffer = opened.device->CreateBuffer({2, 11025, 8}, pcm, false);
  if (buffer == nullptr) return;
  buffer->Rewind();
  buffer->Play(/*looping=*/true);
  // The scene keeps the raw pointer; moving the unique_ptr into g_window keeps the same object
  // alive until Cleanup.
  SetMusicBuffer(buffer.get());
  g_window.soundDevice = std::move(opened.device);
  g_window.musicBuffer = std::move(buffer);
}

void Present(HWND window) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // The back bitmap keeps the last frame so WM_PAINT can repaint it without rendering.
  SetDIBits(g_window.backDc, g_window.backBitmap, 0, kHeight, FrameBuffer(), &info, DIB_RGB_COLORS);
  HDC dc = GetDC(window);
  BitBlt(dc, 0, 0, kWidth, kHeight, g_window.backDc, 0, 0, SRCCOPY);
  ReleaseDC(window, dc);
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      RenderFrame();
      Present(window);
      if (TravelClosesAfterFrame()) DestroyWindow(window);
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
      DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      // The window is created visible before its back buffer exists, so an early paint draws
      // nothing.
      if (g_window.backDc != nullptr) BitBlt(dc, 0, 0, kWidth, kHeight, g_window.backDc, 0, 0, SRCCOPY);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      // Nonzero claims the background as erased; the full-size blit covers it, avoiding flicker.
      return 1;
    case WM_DESTROY:
      KillTimer(window, kFrameTimer);
      // Makes GetMessageA in DemoThread return 0, which leads to Cleanup.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Cleanup() {
  // The scene drops its pointer before the buffer is destroyed, and the buffer goes before the
  // device that made it.
  SetMusicBuffer(nullptr);
  if (g_window.musicBuffer) g_window.musicBuffer->Stop();
  g_window.musicBuffer.reset();
  g_window.soundDevice.reset();
  if (g_window.backDc != nullptr) {
    // The bitmap is selected out before the DC is deleted so the bitmap itself can be deleted.
    SelectObject(g_window.backDc, g_window.previousBitmap);
    DeleteDC(g_window.backDc);
    g_window.backDc = nullptr;
  }
  if (g_window.backBitmap != nullptr) DeleteObject(g_window.backBitmap);
  g_window.backBitmap = nullptr;
  g_window.window = nullptr;
  const bool restoreSound = g_window.restoreSound;
  HWND owner = g_window.owner;
  // From here a Start on the UI thread may reset g_window, so the values needed below were copied
  // first.
  g_running = false;
  if (restoreSound) SoundEngine::SetMuted(false, /*quiet=*/true);
  // Hands focus back to the owner and has it repaint the area the credits covered.
  SetForegroundWindow(owner);
  InvalidateRect(owner, nullptr, TRUE);
}

void DemoThread() {
  // The sound feedback is restored to what the credits found: an operator who had muted it keeps it muted.
  g_window.restoreSound = !SoundEngine::IsMuted();
  SoundEngine::SetMuted(true, false);
  try {
    ResetScene();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    RegisterWindowClass("DemoCreditsClass", WndProc, CS_HREDRAW | CS_VREDRAW, nullptr);

    RECT owner = {};
    GetWindowRect(g_window.owner, &owner);
    // Same position and size as the owner, as a top-level popup with no parent.
    g_window.window = CreateWindowExA(0, "DemoCreditsClass", "Credits", WS_POPUP | WS_VISIBLE, owner.left, owner.top,
                                      owner.right - owner.left, owner.bottom - owner.top, nullptr, nullptr, instance,
                                      nullptr);
    if (g_window.window == nullptr) {
      // Read before the flag drops: from then on the UI thread's next Start owns g_window.
      const bool restoreSound = g_window.restoreSound;
      g_running = false;
      if (restoreSound) SoundEngine::SetMuted(false, false);
      return;
    }
    HDC dc = GetDC(g_window.window);
    g_window.backDc = CreateCompatibleDC(dc);
    g_window.backBitmap = CreateCompatibleBitmap(dc, kWidth, kHeight);
    g_window.previousBitmap = SelectObject(g_window.backDc, g_window.backBitmap);
    ReleaseDC(g_window.window, dc);
    // Started before the timer so the level table exists before the first DrawMeters.
    StartMusic(g_window.window);
    SetTimer(g_window.window, kFrameTimer, kFrameMs, nullptr);
    SetForegroundWindow(g_window.window);
    MSG msg;
    // GetMessageA gives 0 on the quit message and -1 on failure; either ends the loop.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  } catch (const std::exception&) {
    // The window is destroyed here; Cleanup below still runs for this path too.
    if (g_window.window != nullptr && IsWindow(g_window.window)) DestroyWindow(g_window.window);
  }
  Cleanup();
}

}  // namespace DemoCredits
