// Without a windowing system the program draws no dial; the thumbnail keeps its last picture.
#include "app/countdown_dial.h"

namespace PakonScan {
namespace {

class NoCanvas final : public ICountdownCanvas {
 public:
  bool Begin() override { return false; }
  void Circle(int, int, int, int) override {}
  void Line(int, int, int, int) override {}
  void CentredText(const std::string&) override {}
  void End(uint8_t*) override {}
};

}  // namespace

ICountdownCanvas& PlatformCountdownCanvas() {
  static NoCanvas canvas;
  return canvas;
}

}  // namespace PakonScan
