// A scanner driver that only says who it is, how wide its lines are and in which layout: the recorder's tests and
// benchmark raise its events by calling the recorder's handlers themselves.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "scanner/scanner_driver.h"

namespace RecorderTest {

class NamedDriver final : public IScannerDriver {
 public:
  explicit NamedDriver(std::string name = "ReplayDriver", int32_t width = 2000,
                       ScanPixelFormat format = ScanPixelFormat::InterleavedRGBI_16)
      : name_(std::move(name)), width_(width), format_(format) {}
  std::string Name() const override { return name_; }
  bool Initialize(WindowHandle) override { return true; }
  void Close() override {}
  void Calibrate() override {}
  void StartScan(const ScanRequest&) override {}
  void StopScan() override {}
  void StopMotor() override {}
  void StartMotor(int32_t, bool) override {}
  void Eject() override {}
  void SubscribeScanLine(ScanLineCallbacks::Callback) override {}
  void SubscribeFilmEvent(FilmEventCallbacks::Callback) override {}
  void SubscribeRawReadout(ScanLineCallbacks::Callback) override {}
  ScanPixelFormat PixelFormat() const override { return format_; }
  int32_t LineWidth() const override { return width_; }
  std::optional<::ComContext> ComContext() const override { return std::nullopt; }
  int32_t GetRollCount(bool& failed) override {
    failed = false;
    return 0;
  }
  int32_t GetAndClearLastError() override { return 0; }

 private:
  std::string name_;
  int32_t width_;
  ScanPixelFormat format_;
};

}  // namespace RecorderTest
