// A driver that does nothing, for code that only makes, initialises, holds and releases drivers or reads what a
// driver says of itself: its name, line width and layout are given, its Initialize answers through a function
// (which may throw) or succeeds, and its release can be observed. Code under test raises its events itself.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "scanner/scanner_driver.h"

class StubDriver final : public IScannerDriver {
 public:
  StubDriver(std::string name, std::function<bool()> initialize, std::function<void()> released = {})
      : name_(std::move(name)), initialize_(std::move(initialize)), released_(std::move(released)) {}
  explicit StubDriver(std::string name = "ReplayDriver", int32_t width = 2000,
                      ScanPixelFormat format = ScanPixelFormat::InterleavedRGBI_16)
      : name_(std::move(name)), initialize_([] { return true; }), width_(width), format_(format) {}
  ~StubDriver() override {
    if (released_) released_();
  }

  std::string Name() const override { return name_; }
  bool Initialize(WindowHandle) override { return initialize_(); }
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
  std::function<bool()> initialize_;
  std::function<void()> released_;
  int32_t width_ = 2000;
  ScanPixelFormat format_ = ScanPixelFormat::InterleavedRGBI_16;
};
