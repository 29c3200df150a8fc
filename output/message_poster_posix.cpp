// Outside Windows there is no main window to tell.
#include "output/save_host.h"

namespace SavePipeline {
namespace {

class NoWindows final : public IMessagePoster {
 public:
  void Post(WindowHandle, uint32_t, uintptr_t, intptr_t) override {}
};

}  // namespace

IMessagePoster& PlatformMessagePoster() {
  static NoWindows poster;
  return poster;
}

}  // namespace SavePipeline
