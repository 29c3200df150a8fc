// The main window's control handles, filled once when every control exists. A control that could not be made
// (or that this run does not have, like the experiment buttons without developer mode) is null.
#pragma once

#include <windows.h>

#include <string>

// The members in declaration order.
#define NORVALE_WINDOW_CONTEXT_MEMBERS(X)                                                                          \
  X(HWnd) X(HBtnScan) X(HBtnCancel) X(HConnStatus) X(HFilmMsg) X(HStep0) X(HStep1) X(HStep2) X(HStep3) X(HStep4)  \
  X(HStep5) X(HStep5_1) X(HStep5_2) X(HStep5_3) X(HStep6) X(HStep6_1) X(HStep6_2) X(HStep6_3) X(HBtnFilmLeft)    \
  X(HBtnFilmRight) X(HChkManualEject) X(HBtnReset) X(HChkMuteSound) X(HChkAutoPortrait) X(HBtnChooseDir)          \
  X(HSaveStatus) X(HEditNotes) X(HThumb) X(HEmulsionWarn) X(HEmulsionTip) X(HEmulsionMsg) X(HLblOutputPath)       \
  X(HRadioColorNeg) X(HRadioColorRev) X(HRadioBW) X(HRadioBWC41) X(HRadioExp1) X(HRadioExp2) X(HRadioExp3)       \
  X(HRadioExp4) X(HEjectLed) X(HEjectLabel) X(HBtnWhy)

struct WindowContext {
#define NORVALE_DECLARE_MEMBER(name) HWND name = nullptr;
  NORVALE_WINDOW_CONTEXT_MEMBERS(NORVALE_DECLARE_MEMBER)
#undef NORVALE_DECLARE_MEMBER

  bool operator==(const WindowContext&) const = default;
  // "WindowContext { HWnd = 0x1A2B, HBtnScan = 0x..., ... }", null members as "0x0".
  std::string ToString() const;

  // The 13 step-list controls in step-list order (HStep0 ... HStep6_3).
  HWND Step(int index) const;
};

namespace PakonScan {
// Set once at the end of window creation and never changed; null before.
const WindowContext* Window();
void SetWindow(const WindowContext& context);
}  // namespace PakonScan
