// The credits window under Wine over a stand-in main window: where it appears, what closes it, what it does to the
// sound feedback, and that a module that cannot be played gives silent credits.
#include "app/ui/demo_credits_win.h"

#include <gtest/gtest.h>

#include "app/ui/demo_credits.h"
#include "app/ui/sound_engine.h"
#include "tests/app/ui/fake_audio.h"
#include "tests/app/ui/ui_window_test_support.h"

namespace {

// Each test opens the sound engine on FakeAudio over an OwnerWindow, so the credits' effect on
// muting and on played sounds can be observed.
class CreditsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SoundEngine::ResetForTest();
    SoundEngine::SetOutputForTest([this](void*) { return audio_.Open(); });
    SoundEngine::Init(owner_.window);
  }
  void TearDown() override {
    // Puts back the program's own module after tests that replace it, and resets the engine so a
    // mute does not carry into the next test.
    DemoCredits::SetModuleForTest(std::nullopt);
    SoundEngine::ResetForTest();
    SoundEngine::SetOutputForTest({});
  }

  HWND StartAndWait() {
    DemoCredits::Start(owner_.window);
    HWND credits = nullptr;
    // The credits thread creates the window hidden and shows it as creation ends: wait for it to be shown.
    PumpUntil([&] {
      credits = FindWindowA("DemoCreditsClass", "Credits");
      return credits != nullptr && IsWindowVisible(credits);
    });
    return credits;
  }
  bool WaitClosed() {
    // Closed means both that the credits report not running and that no window of their class
    // remains.
    return PumpUntil([] { return !DemoCredits::IsRunning() && FindWindowA("DemoCreditsClass", nullptr) == nullptr; });
  }
  // Frames drawn so far, seen from the picture's own counter.
  void WaitFrames(int frames) {
    // Passes an explicit limit instead of PumpUntil's default, since drawing many frames takes a
    // while.
    PumpUntil([&] { return DemoCredits::Frame() >= frames; }, 10000);
  }

  FakeAudio audio_;
  OwnerWindow owner_;
};

TEST_F(CreditsTest, CoverTheOwnerMuteTheFeedbackAndAKeyClosesThemQuietly) {
  HWND credits = StartAndWait();
  ASSERT_NE(credits, nullptr);
  RECT ownerRect{}, creditsRect{};
  GetWindowRect(owner_.window, &ownerRect);
  GetWindowRect(credits, &creditsRect);
  EXPECT_EQ(creditsRect.left, ownerRect.left);
  EXPECT_EQ(creditsRect.top, ownerRect.top);
  EXPECT_EQ(creditsRect.right - creditsRect.left, ownerRect.right - ownerRect.left);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(credits, GWL_STYLE));
  // Masking four bits demands a visible popup with neither a caption nor the child style, whatever
  // other styles are set.
  EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_CHILD), static_cast<DWORD>(WS_POPUP | WS_VISIBLE));
  // A second start while running does nothing.
  DemoCredits::Start(owner_.window);
  // Searching after credits for another window of the class finds none, so the second Start made
  // no window.
  EXPECT_EQ(FindWindowExA(nullptr, credits, "DemoCreditsClass", nullptr), nullptr);
  EXPECT_TRUE(SoundEngine::IsMuted());
  WaitFrames(20);
  // Clearing first means the check below sees only sounds from closing.
  audio_.ClearOps();
  PostMessageA(credits, WM_KEYDOWN, 'A', 0);
  ASSERT_TRUE(WaitClosed());
  EXPECT_FALSE(SoundEngine::IsMuted());
  // No op recorded while closing may have size 19275, the size this test treats as the unmute
  // sound.
  for (const FakeAudio::Op& op : audio_.Ops()) EXPECT_NE(op.size, 19275u) << "the unmute sound played: " << op.what;
  // The window system hands the foreground over asynchronously.
  PumpUntil([&] { return GetForegroundWindow() == owner_.window; }, 2000);
  EXPECT_EQ(GetForegroundWindow(), owner_.window);
}

TEST_F(CreditsTest, AnOperatorWhoHadMutedKeepsItMuted) {
  // Muted before the credits start, so closing must not unmute.
  SoundEngine::SetMuted(true, false);
  HWND credits = StartAndWait();
  ASSERT_NE(credits, nullptr);
  PostMessageA(credits, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 100));
  ASSERT_TRUE(WaitClosed());
  EXPECT_TRUE(SoundEngine::IsMuted());
}

TEST_F(CreditsTest, MouseTravelClosesOnlyOnceThirtyFramesAreDrawn) {
  HWND credits = StartAndWait();
  ASSERT_NE(credits, nullptr);
  // Moves alternating between x 0 and 300 are posted at once, early in the animation.
  for (int i = 0; i < 6; ++i) PostMessageA(credits, WM_MOUSEMOVE, 0, MAKELPARAM(i % 2 ? 300 : 0, 10));
  WaitFrames(16);
  EXPECT_TRUE(DemoCredits::IsRunning()) << "closed before 30 frames";
  // With more than 30 frames drawn, the same travel must close the window.
  WaitFrames(32);
  for (int i = 0; i < 6; ++i) PostMessageA(credits, WM_MOUSEMOVE, 0, MAKELPARAM(i % 2 ? 300 : 0, 10));
  EXPECT_TRUE(WaitClosed());
}

TEST_F(CreditsTest, TheyDrawSomethingAfterTheFadeIn) {
  HWND credits = StartAndWait();
  ASSERT_NE(credits, nullptr);
  WaitFrames(45);
  HDC dc = GetDC(credits);
  int lit = 0;
  // Samples every eighth pixel of a 580 by 480 area and counts those that are not black, with the
  // top byte masked off.
  for (int y = 0; y < 480; y += 8) {
    for (int x = 0; x < 580; x += 8) lit += (GetPixel(dc, x, y) & 0xFFFFFF) != 0;
  }
  ReleaseDC(credits, dc);
  EXPECT_GT(lit, 100);
  PostMessageA(credits, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(WaitClosed());
}

TEST_F(CreditsTest, AnUnplayableModuleGivesSilentCredits) {
  // 100 bytes of one repeated value, which cannot be played as a module.
  DemoCredits::SetModuleForTest(std::vector<uint8_t>(100, 0x5A));
  HWND credits = StartAndWait();
  ASSERT_NE(credits, nullptr);
  WaitFrames(60);
  // With no music there are no analysed blocks and the meters stay at rest.
  EXPECT_EQ(DemoCredits::BlockCount(), 0);
  EXPECT_EQ(DemoCredits::MeterLevel(0), 0.0f);
  EXPECT_EQ(DemoCredits::MeterPeak(1), 0.0f);
  PostMessageA(credits, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_TRUE(WaitClosed());
}

TEST_F(CreditsTest, TheProgramsModulePlaysAndMovesTheMeters) {
  HWND credits = StartAndWait();
  ASSERT_NE(credits, nullptr);
  WaitFrames(70);
  EXPECT_GT(DemoCredits::BlockCount(), 6000);  // about six minutes of 0.05 s blocks
  // Level plus peak above zero shows the left meter moved.
  EXPECT_GT(DemoCredits::MeterLevel(0) + DemoCredits::MeterPeak(0), 0.0f);
  PostMessageA(credits, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_TRUE(WaitClosed());
}

}  // namespace
