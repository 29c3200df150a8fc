/*
 * Prints and indexes the main window's control handles and keeps the program's single shared copy,
 * which SetWindow stores in a static and publishes through an atomic pointer for readers on any
 * thread.
 */
#include "app/ui/window_context_win.h"

#include <atomic>
#include <cstdint>

#include "base/hex_text.h"

std::string WindowContext::ToString() const {
  std::string text = "WindowContext { ";
  bool first = true;
// Expanded once per member of the shared member list, so a member added to that list is printed
// too.
#define NORVALE_PRINT_MEMBER(name)                                                    \
  text += std::string(first ? "" : ", ") + #name " = " +                             \
          HexValue(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)));         \
  first = false;
  NORVALE_WINDOW_CONTEXT_MEMBERS(NORVALE_PRINT_MEMBER)
#undef NORVALE_PRINT_MEMBER
  return text + " }";
}

HWND WindowContext::Step(int index) const {
  const HWND steps[] = {HStep0, HStep1,   HStep2, HStep3,   HStep4,   HStep5,  HStep5_1,
                        HStep5_2, HStep5_3, HStep6, HStep6_1, HStep6_2, HStep6_3};
  // An index outside 0 to 12 gives nullptr.
  return index >= 0 && index < 13 ? steps[index] : nullptr;
}

namespace PakonScan {
namespace {
// Read from the capture thread too (entry actions fired there); written once by the UI thread.
std::atomic<const WindowContext*> g_window{nullptr};
}  // namespace

const WindowContext* Window() { return g_window.load(); }

void SetWindow(const WindowContext& context) {
  static WindowContext stored;
  stored = context;
  g_window.store(&stored);
}

}  // namespace PakonScan
