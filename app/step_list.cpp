/*
 * Decides which step control shows as active for the current step, and colours each control's text
 * from that.
 */
#include "app/step_list.h"

namespace StepList {

bool IsActive(int index, int currentStep) {
  if (currentStep == index) return true;
  // A parent stays lit through its sub-steps: index 5 for steps 6 to 8, and index 9 for steps 10
  // to 12.
  if (index == kStep5) return currentStep >= 6 && currentStep <= 8;
  if (index == kStep6) return currentStep >= 10 && currentStep <= 12;
  // Index 12 also lights at step 11, so steps 11 and 12 share it.
  if (index == kStep6_3) return currentStep == 11;
  return false;
}

uint32_t TextColor(int index, int currentStep, bool rgbiCapable) {
  constexpr uint32_t kLightGrey = 0xC0C0C0, kBlack = 0x000000, kGrey = 0x808080;
  if (index == kStep5_1 && !rgbiCapable) return kLightGrey;
  return IsActive(index, currentStep) ? kBlack : kGrey;
}

}  // namespace StepList
