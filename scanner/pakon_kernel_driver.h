// The driver of the legacy road: the vendor's COM scan server drives the scanner on its own, so every operation is
// one bridge call. Progress reaches the main window only as the bridge's posted messages, and the scanned roll is
// fetched later from the server's save group; this driver raises no events.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "scanner/com_context.h"
#include "scanner/scanner_driver.h"

class PakonKernelDriver final : public IScannerDriver {
 public:
  // Motor speeds as the server takes them; the sign gives the direction.
  static constexpr int32_t kFastSpeed = 60;
  static constexpr int32_t kSlowSpeed = 40;
  static constexpr int32_t kEjectMs = 15000;

  PakonKernelDriver() = default;
  // Closes (see Close).
  ~PakonKernelDriver() override;

  std::string Name() const override { return "PakonKernelDriver"; }
  // Connects through the bridge. Throws std::runtime_error with the bridge's reason when it fails; false when the
  // window's dialog watcher closed a dialog box of the process meanwhile (the connection is shut down again).
  bool Initialize(WindowHandle window) override;
  // Shuts the connection down and returns at once: during an eject the eject thread shuts it down when the move
  // has ended (the bridge holds the connection while a call runs), so the caller is never held for the move.
  // Safe to call twice.
  void Close() override;
  void Calibrate() override {}
  // The server's scan with the request's resolution, film type and control flags; the result is not checked here
  // (GetAndClearLastError reports it).
  void StartScan(const ScanRequest& request) override;
  void StopScan() override;
  // timeMs -1 runs until StopMotor.
  void MoveFilm(int32_t timeMs, int32_t speed);
  void StopMotor() override;
  // Left (direction below 0) is a positive speed for the server.
  void StartMotor(int32_t direction, bool fast) override;
  // Thread "KernelEject": the film moves out for 15 s, then the scan stops (and the connection is shut down when
  // Close came meanwhile). Returns at once; without a connection, or while an eject is still running, nothing
  // happens.
  void Eject() override;

  void SubscribeScanLine(ScanLineCallbacks::Callback callback) override { scanLine_.Add(std::move(callback)); }
  void SubscribeFilmEvent(FilmEventCallbacks::Callback callback) override { filmEvent_.Add(std::move(callback)); }
  void SubscribeRawReadout(ScanLineCallbacks::Callback callback) override { rawReadout_.Add(std::move(callback)); }

  ScanPixelFormat PixelFormat() const override { return ScanPixelFormat::PlanarRGB_16; }
  int32_t LineWidth() const override { return 2000; }
  std::optional<::ComContext> ComContext() const override;
  int32_t GetRollCount(bool& failed) override;
  int32_t GetAndClearLastError() override;

 private:
  // One eject: written under its lock by the eject thread (running, at its end) and by Close (shutdown).
  struct EjectRun {
    std::mutex lock;
    bool running = true;
    std::optional<::ComContext> shutdown;  // the connection that Close left to the thread
  };

  // Accepted and never raised: the server's data arrive through its save group.
  ScanLineCallbacks scanLine_;
  ScanLineCallbacks rawReadout_;
  FilmEventCallbacks filmEvent_;

  // The connection: written by Initialize and Close, read from the UI and eject threads.
  mutable std::mutex lock_;
  std::optional<::ComContext> context_;
  std::thread eject_;
  std::shared_ptr<EjectRun> ejectRun_;  // the latest eject; guarded by lock_
};
