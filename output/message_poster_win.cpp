#include <windows.h>

#include "output/save_host.h"

namespace SavePipeline {
namespace {

class WindowMessagePoster final : public IMessagePoster {
 public:
  void Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    // The pipeline goes on whether or not the window took the message.
    PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
  }
};

}  // namespace

IMessagePoster& PlatformMessagePoster() {
  static WindowMessagePoster poster;
  return poster;
}

}  // namespace SavePipeline
