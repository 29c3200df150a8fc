/*
 * Runs a scan and the motor through the command channel. StartScan sends the motor and scan-start
 * commands, builds a CcdPipeline from the last calibration, and starts a ScanRingBuffer drain
 * whose callbacks log each line and film event and feed the pipeline. StopScan sends the stop
 * commands, releases the drain, closes the log and then raises ScanComplete. scanLock_ keeps
 * start, stop and failed start apart, and scanning_ becomes 1 only after a fully successful start.
 */
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/console.h"
#include "base/hex_text.h"
#include "base/thread_name.h"
#include "scanner/driver_clock.h"
#include "scanner/driver_host.h"
#include "scanner/raw_sensor_files.h"
#include "base/byte_order.h"
#include "scanner/scan_ring_buffer.h"
#include "scanner/scan_session_log.h"
#include "scanner/user_mode_driver.h"
#include "scanner/winusb_bulk_pipe.h"

namespace {

constexpr uint16_t kScanLedLevel = 0x0295;
constexpr uint16_t kIdleLedLevel = 0x0017;
constexpr uint32_t kMotorSettleMs = 20;
constexpr int kSafeStopAttempts = 3;
constexpr uint8_t kMotorStop = 0xA2;
constexpr uint8_t kLeds = 0xD2;
constexpr uint8_t kLedsOff[] = {0x00};

std::string SpeedText(int32_t speed) {
  char text[8];
  // Only the low 16 bits, as four upper-case hex digits: 0x0612 gives "0612", and -0x0800 gives
  // "F800".
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(speed) & 0xFFFF);
  return text;
}

}  // namespace

void UserModeDriver::StartScan(const ScanRequest& request) {
  std::lock_guard<std::mutex> hold(scanLock_);
  // A start while disconnected or already scanning returns with no command sent and no error.
  if (!connected_.load() || scanning_.load() != 0) return;
  using Bytes = std::vector<uint8_t>;
  // A drain that was stopped from its own thread has ended by now.
  retiredRing_.reset();
  retiredPipe_.reset();

  Console::WriteLine("  [SCAN] Starting scan...");
  auto log = std::make_shared<ScanSessionLog>();
  {
    std::lock_guard<std::mutex> state(stateLock_);
    sessionFolder_ = log->Folder();
  }
  sessionLog_ = log;
  log->Append("scan_start", "resolution=" + std::to_string(request.Resolution));

  const uint8_t picm = channel_.Picm();
  const uint8_t picl = channel_.Picl();
  channel_.SendCommand(CommandChannel::kUsbController, 0x84, Bytes{0x02});
  channel_.SendCommandWait(picl, 0x8A);
  // The speed goes low byte first, so 0x0612 is sent as 0x12, 0x06. 0xA0 is the command RunMotor
  // uses for non-negative speeds.
  channel_.SendCommandWait(picm, 0xA5, Bytes{kScanSpeed & 0xFF, kScanSpeed >> 8});
  channel_.SendCommandWait(picm, 0xA0);
  log->Append("motor_start", "speed=0x" + SpeedText(kScanSpeed));
  Console::WriteLine("  [SCAN] Motor started (speed=0x" + SpeedText(kScanSpeed) + ")");
  // From here on the motor runs: whatever fails before the scan counts as started must stop it again.
  try {
    channel_.SetLedLevel(kScanLedLevel);
    ringHandle_ = channel_.Handle();
    Console::WriteLine("  [SCAN] Ring handle opened");

    auto pipeline = std::make_shared<CcdPipeline>();
    // Without flat frames LoadCalibration is skipped, so the pipeline gets neither flat nor dark
    // data.
    if (!calibration_.FlatFrames.empty() && calibration_.FlatCount > 0) {
      std::vector<uint8_t> darkReadout;
      if (calibration_.DarkFrame) {
        // The dark samples are stored as 16-bit little-endian values at the start of a pixels × 8
        // byte readout; the rest stays zero, and samples beyond 3 × pixels are dropped.
        darkReadout.assign(static_cast<size_t>(pipeline->Pixels()) * 8, 0);
        const size_t samples = std::min(calibration_.DarkFrame->size(), 3 * static_cast<size_t>(pipeline->Pixels()));
        for (size_t i = 0; i < samples; ++i) StoreU16LE(&darkReadout[2 * i], (*calibration_.DarkFrame)[i]);
      }
      pipeline->LoadCalibration(calibration_.FlatFrames, calibration_.FlatCount, kTransferBytes, darkReadout,
                                darkReadout.empty() ? 0 : 1);
    }
    pipeline->SubscribeScanLine([this](CcdPipeline&, const ScanLineEventArgs& line) { scanLine_.Raise(*this, line); });
    pipeline->SubscribeRawReadout(
        [this](CcdPipeline&, const ScanLineEventArgs& readout) { rawReadout_.Raise(*this, readout); });
    pipeline->SetHeartbeat([this] { channel_.SendCommand(channel_.Picl(), 0x06, Bytes{0x00}); });
    pipeline_ = pipeline;

    ringPipe_ = std::make_unique<WinUsbBulkPipe>(transport_, ringHandle_);
    ring_ = std::make_unique<ScanRingBuffer>();
    // The callbacks hold log and pipeline by shared pointer, so both outlive the reset of
    // sessionLog_ and pipeline_ for as long as the drain can call them.
    ring_->Start(
        *ringPipe_,
        [log, pipeline](const ScanLineEventArgs& readout) {
          log->Append("scan_line", "line=" + std::to_string(readout.StartLine));
          pipeline->ProcessReadout(readout);
        },
        [this, log](const FilmEventArgs& event) {
          log->Append("film_event",
                      "type=" + FilmEventTypeText(event.EventType) + ",brightness=" + std::to_string(event.Brightness));
          filmEvent_.Raise(*this, event);
        },
        [window = window_](const std::string& reason) { DriverHost::Current().CaptureFailed(window, reason); });
    Console::WriteLine("  [SCAN] Ring buffer started on EP 0x86");

    channel_.WriteRegister(0x82, 0, 0x0161);
    channel_.SendCommandWait(picl, 0x91, Bytes{0x10, 0x00, 0x01});
    log->Append("dx_scan_start");
    Console::WriteLine("  [SCAN] StartDxScan issued -- full scan window active");
  } catch (...) {
    AbandonStart(log);
    throw;
  }
  // Set only after every start step succeeded, so StopScan, which acts only on 1, never takes down
  // a half-started scan.
  scanning_.store(1);
}

void UserModeDriver::AbandonStart(const std::shared_ptr<ScanSessionLog>& log) noexcept {
  try {
    const uint8_t picm = channel_.Picm();
    const uint8_t picl = channel_.Picl();
    if (ring_) ring_->Stop();
    channel_.SendCommandWait(picl, 0x80);
    channel_.SendCommandWait(picm, 0x92);
    SendSafeStop(kMotorStop);
    SwitchLedsOff();
    channel_.WriteRegister(0x82, 0, 0x0060);
    ReleaseRing();
    pipeline_.reset();
    channel_.SetLedLevel(kIdleLedLevel);
    Console::WriteLine("  [SCAN] Scan not started; motor and LEDs stopped");
    log->Append("scan_start_failed");
    log->Close();
  } catch (...) {
    // The start's own failure is the one reported.
  }
  // Outside the try, so the driver holds no log after a failed start even when a cleanup step
  // threw.
  sessionLog_.reset();
}

void UserModeDriver::StopScan() {
  int32_t expected = 1;
  // Only the call that moves scanning_ from 1 to 0 goes on. A repeated or concurrent stop, or one
  // with no scan, returns at once.
  if (!scanning_.compare_exchange_strong(expected, 0)) return;
  using Bytes = std::vector<uint8_t>;
  {
    std::lock_guard<std::mutex> hold(scanLock_);
    std::shared_ptr<ScanSessionLog> log = sessionLog_;
    const uint8_t picm = channel_.Picm();
    const uint8_t picl = channel_.Picl();
    if (log) log->Append("scan_stop_begin");
    Console::WriteLine("  [SCAN] Stopping scan...");
    channel_.SendCommandWait(picl, 0x80);
    Console::WriteLine("  [SCAN] PICL data stop (0x80) sent");
    if (ring_) ring_->Stop();
    Console::WriteLine("  [SCAN] Ring buffer stopped");
    channel_.SendCommand(CommandChannel::kUsbController, 0x84, Bytes{0x02});
    channel_.SendCommandWait(picl, 0x8A);
    channel_.SendCommandWait(picm, 0x92);
    Console::WriteLine("  [SCAN] StopDxScan (0x92) sent");
    SendSafeStop(kMotorStop);
    DriverClock::SleepMs(kMotorSettleMs);
    SwitchLedsOff();
    channel_.WriteRegister(0x82, 0, 0x0060);
    ReleaseRing();
    Console::WriteLine("  [SCAN] Ring handle closed");
    channel_.SetLedLevel(kIdleLedLevel);
    // The drain has stopped writing lines: the log can close.
    if (log) {
      log->Append("scan_stop_complete");
      log->Close();
    }
    sessionLog_.reset();
    Console::WriteLine("  [SCAN] Scan stopped");
  }
  // Raised after scanLock_ is released: a subscriber may call StartScan on this thread, and taking
  // the non-recursive mutex again would deadlock.
  RaiseScanComplete();
}

void UserModeDriver::SendSafeStop(uint8_t command, std::span<const uint8_t> payload) {
  for (int attempt = 1; attempt <= kSafeStopAttempts; ++attempt) {
    // A nonzero result counts as not acknowledged. After the third such answer the method just
    // returns, with no exception. Example: two failures then a success give three sends and two
    // log lines.
    if (channel_.SendCommandWait(channel_.Picm(), command, payload) == 0) return;
    Console::WriteLine("  [SCAN] Command " + HexValue(command) + " not acknowledged by the main controller (attempt " +
                       std::to_string(attempt) + " of " + std::to_string(kSafeStopAttempts) + ")");
  }
}

void UserModeDriver::SwitchLedsOff() {
  SendSafeStop(kLeds, kLedsOff);
  ledsOn_.store(false);
}

void UserModeDriver::RaiseScanComplete() {
  FilmEventArgs complete;
  complete.EventType = FilmEventType::ScanComplete;
  filmEvent_.Raise(*this, complete);
}

void UserModeDriver::ReleaseRing() {
  ringHandle_ = nullptr;
  if (!ring_) {
    ringPipe_.reset();
    return;
  }
  if (ring_->OnDrainThread()) {
    // Stopped from a callback on the drain itself, which cannot wait for its own end.
    retiredRing_ = std::move(ring_);
    retiredPipe_ = std::move(ringPipe_);
    return;
  }
  ring_.reset();  // joins the drain, however long its last transfer takes
  // The pipe goes after the ring, which was started on *ringPipe_ and reads it until it is joined.
  ringPipe_.reset();
}

void UserModeDriver::RunMotor(int32_t durationMs, int32_t speed) {
  if (!connected_.load()) return;
  if (speed == std::numeric_limits<int32_t>::min()) throw std::overflow_error("Motor speed cannot be negated");
  const int32_t magnitude = speed < 0 ? -speed : speed;
  const uint8_t picm = channel_.Picm();
  // Only the low 16 bits of the magnitude are sent, low byte first: 0x0C24 goes as 0x24, 0x0C.
  channel_.SendCommandWait(picm, 0xA5,
                           std::vector<uint8_t>{static_cast<uint8_t>(magnitude), static_cast<uint8_t>(magnitude >> 8)});
  channel_.SendCommandWait(picm, speed >= 0 ? 0xA0 : 0xA1);
  // A positive duration waits and then sends the stop (0xA2), even when cancelWaits_ cut the wait
  // short. A duration of zero or less leaves the motor running until StopMotor.
  if (durationMs > 0) {
    DriverClock::SleepUnless(static_cast<uint32_t>(durationMs), cancelWaits_);
    channel_.SendCommandWait(picm, 0xA2);
  }
}

void UserModeDriver::StartMotor(int32_t direction, bool fast) {
  if (!connected_.load()) return;
  const int32_t magnitude = fast ? kFastSpeed : kSlowSpeed;
  // A negative direction gives a positive speed and 0xA0. Zero or positive gives a negative speed
  // and 0xA1.
  RunMotor(-1, direction < 0 ? magnitude : -magnitude);
}

void UserModeDriver::StopMotor() {
  if (!connected_.load()) return;
  channel_.SendCommandWait(channel_.Picm(), 0xA2);
}

void UserModeDriver::Eject() {
  if (!connected_.load()) return;
  std::lock_guard<std::mutex> hold(ejectLock_);
  // Earlier ejects that have ended are joined here, so their threads do not pile up over a long session.
  for (auto it = ejectThreads_.begin(); it != ejectThreads_.end();) {
    // A thread never joins itself, since std::thread::join would throw. Threads still running are
    // left for a later Eject or for release.
    if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
      it->thread.join();
      it = ejectThreads_.erase(it);
    } else {
      ++it;
    }
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // ended is set only after EjectThread returns, so joining a flagged thread never waits on its
  // motor.
  ejectThreads_.push_back({std::thread([this, ended] {
                             EjectThread();
                             ended->store(true);
                           }),
                           ended});
}

void UserModeDriver::EjectThread() {
  SetCurrentThreadName("UserModeEject");
  try {
    // Eleven seconds at the eject speed, cut short by cancelWaits_, then the motor stop and
    // StopScan, which does nothing when no scan runs.
    RunMotor(kEjectMs, kEjectSpeed);
    StopScan();
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("  [SCAN] Eject failed: ") + error.what());
  } catch (...) {
    Console::WriteLine("  [SCAN] Eject failed");
  }
}
