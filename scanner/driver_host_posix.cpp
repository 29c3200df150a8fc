/*
 * The default host where there are no windows: capture failures are dropped.
 */
#include "scanner/driver_host.h"

namespace {

class NoWindows final : public IDriverHost {
 public:
  void CaptureFailed(WindowHandle, const std::string&) override {}
};

}  // namespace

IDriverHost& PlatformDriverHost() {
  static NoWindows host;
  return host;
}
