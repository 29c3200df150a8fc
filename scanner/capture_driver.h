// What the two drivers that capture through their own CCD pipeline (the USB driver and the replay) share: the
// three callback lists, and the answers of a driver without the vendor's server: interleaved RGBI lines of the
// pipeline's width, flipped vertically, no COM context, no roll count, no error.
#pragma once

#include "scanner/ccd_pipeline.h"
#include "scanner/scanner_driver.h"

class CaptureDriver : public IScannerDriver {
 public:
  void SubscribeScanLine(ScanLineCallbacks::Callback callback) override { scanLine_.Add(std::move(callback)); }
  void SubscribeFilmEvent(FilmEventCallbacks::Callback callback) override { filmEvent_.Add(std::move(callback)); }
  void SubscribeRawReadout(ScanLineCallbacks::Callback callback) override { rawReadout_.Add(std::move(callback)); }

  ScanPixelFormat PixelFormat() const override { return ScanPixelFormat::InterleavedRGBI_16; }
  int32_t LineWidth() const override { return CcdPipeline::OutputWidth(); }
  bool IsVerticallyFlipped() const override { return true; }
  std::optional<::ComContext> ComContext() const override { return std::nullopt; }
  int32_t GetRollCount(bool& failed) override {
    failed = false;
    return 0;
  }
  int32_t GetAndClearLastError() override { return 0; }

 protected:
  ScanLineCallbacks scanLine_;
  ScanLineCallbacks rawReadout_;
  FilmEventCallbacks filmEvent_;
};
