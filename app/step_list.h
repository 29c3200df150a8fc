// The step list's colour rule: which of the 13 step controls is active for the current step, and its text colour.
#pragma once

#include <cstdint>

namespace StepList {

// Control indexes in the order HStep0, HStep1, HStep2, HStep3, HStep4, HStep5, HStep5_1, HStep5_2, HStep5_3,
// HStep6, HStep6_1, HStep6_2, HStep6_3.
inline constexpr int kCount = 13;
inline constexpr int kStep5 = 5;
inline constexpr int kStep5_1 = 6;
inline constexpr int kStep6 = 9;
inline constexpr int kStep6_3 = 12;

// True when the control of `index` shows the current step (a parent shows its sub-steps, and negatives and
// positives are written together). Steps 13 and -1 leave every control inactive.
bool IsActive(int index, int currentStep);

// COLORREF: RGB(192,192,192) for "5.1" without an RGBI-capable driver, else black when active, grey when not.
uint32_t TextColor(int index, int currentStep, bool rgbiCapable);

}  // namespace StepList
