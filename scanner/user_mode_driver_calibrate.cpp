/*
 * Calibrates the sensor before a scan, using the command channel and the image pipe. After the
 * timing and pot registers and a settle wait, it captures a dark frame with the LEDs off. It then
 * switches the LEDs on, waits for their warm-up and captures flat-field transfers, and stores both
 * in calibration_ for StartScan to load into the pipeline. AverageCapture and CaptureFlatFrames do
 * the pipe reads, and both stop early once cancelWaits_ is set. Every cancellation check in
 * Calibrate returns before calibration_ is written, so a cut-short run keeps the previous
 * calibration.
 */
#include "base/console.h"
#include "base/decimal_text.h"
#include "scanner/driver_clock.h"
#include "base/byte_order.h"
#include "scanner/user_mode_driver.h"

namespace {

constexpr uint8_t kImagePipe = 0x86;
constexpr uint32_t kPipeTimeoutPolicy = 3;
constexpr uint32_t kRawIoPolicy = 7;
constexpr uint32_t kPipeTimeoutMs = 1500;
constexpr int32_t kDiscardedTransfers = 5;
constexpr uint32_t kTimingSettleMs = 500;
constexpr uint32_t kLedWarmupMs = 3000;
constexpr uint16_t kCalibrationLedLevel = 0x0313;
constexpr uint16_t kIdleLedLevel = 0x0017;

// Mean of one channel (0 green, 1 blue, 2 red) of a G, B, R triplet frame over the central 80 % of the pixels.
double CentralMean(const std::vector<uint16_t>& frame, int32_t pixels, int channel) {
  // Example: 1000 pixels give first 100 and last 899, a mean over 800 pixels. Zero pixels give
  // last -1 and a mean of 0. The frame must hold 3 × pixels values, as AverageCapture's does.
  const int32_t first = pixels / 10;
  const int32_t last = pixels - pixels / 10 - 1;
  double sum = 0;
  for (int32_t p = first; p <= last; ++p) sum += frame[3 * static_cast<size_t>(p) + channel];
  return last >= first ? sum / (last - first + 1) : 0.0;
}

}  // namespace

std::vector<uint16_t> UserModeDriver::AverageCapture(int32_t reads, int32_t pixels) {
  // A transfer counts only when it holds at least 8 bytes per pixel, though only the first 6 bytes
  // per pixel (three 16-bit samples) are summed.
  const size_t readoutBytes = static_cast<size_t>(pixels) * 8;
  std::vector<uint64_t> sums(3 * static_cast<size_t>(pixels), 0);
  std::vector<uint8_t> buffer(kTransferBytes);
  uint64_t good = 0;
  for (int32_t i = 0; i < reads && !cancelWaits_.load(); ++i) {
    uint32_t transferred = 0;
    // Failed or short reads are skipped, not retried, so fewer than `reads` transfers may count.
    if (transport_.ReadPipe(channel_.Handle(), kImagePipe, buffer.data(), kTransferBytes, transferred) != 0 ||
        transferred < readoutBytes) {
      continue;
    }
    // Each transfer's start is taken as one readout: the stream is not framed here.
    for (size_t w = 0; w < sums.size(); ++w) sums[w] += LoadU16LE(&buffer[2 * w]);
    ++good;
  }
  std::vector<uint16_t> frame(sums.size(), 0);
  if (good == 0) return frame;
  // Integer mean per sample: values 100 and 103 from two good reads give 101. With no good read,
  // the all-zero frame above is returned, still 3 × pixels long.
  for (size_t w = 0; w < sums.size(); ++w) frame[w] = static_cast<uint16_t>(std::min<uint64_t>(sums[w] / good, 65535));
  return frame;
}

int32_t UserModeDriver::CaptureFlatFrames(std::vector<uint8_t>& frames) {
  // The buffer always has room for kFlatTransfers transfers. Slots past the returned count stay
  // zero, so readers must go by the count.
  frames.assign(static_cast<size_t>(kFlatTransfers) * kTransferBytes, 0);
  int32_t count = 0;
  while (count < kFlatTransfers && !cancelWaits_.load()) {
    uint32_t transferred = 0;
    uint8_t* frame = frames.data() + static_cast<size_t>(count) * kTransferBytes;
    // Unlike the dark capture, the first failed or short transfer ends the capture, so the counted
    // frames are always consecutive.
    if (transport_.ReadPipe(channel_.Handle(), kImagePipe, frame, kTransferBytes, transferred) != 0 ||
        transferred != static_cast<uint32_t>(kTransferBytes)) {
      break;
    }
    ++count;
  }
  return count;
}

void UserModeDriver::Calibrate() {
  std::lock_guard<std::mutex> one(calibrateLock_);
  if (!connected_.load()) return;
  using Bytes = std::vector<uint8_t>;
  const uint8_t picm = channel_.Picm();
  const uint8_t picl = channel_.Picl();
  // Close waits for this calibration before it frees the handle, so it stays valid to the end.
  void* handle = channel_.Handle();
  // Set by Close: the rest is skipped and the device is left as it is, about to be closed.
  const auto closing = [this] { return cancelWaits_.load(); };

  channel_.SetLedLevel(kCalibrationLedLevel);
  Console::WriteLine("  [CAL] Starting CCD calibration...");
  const int32_t pixels = CcdPipeline::WindowPixels();

  Console::WriteLine("  [CAL] CCD timing config...");
  channel_.WriteRegister(0x82, 0, 0x0160);
  channel_.WriteRegister(0x82, 6, 0x0C1A);
  channel_.WriteRegister(0x82, 4, 6);
  channel_.WriteRegister(0x82, 5, static_cast<uint16_t>(CcdPipeline::WindowEnd()));

  Console::WriteLine("  [CAL] Digital pots...");
  static const std::pair<uint8_t, uint16_t> kPots[] = {{2, 0x0D}, {3, 0x0D}, {4, 0x0D}, {5, 0x16}, {6, 0x14}, {7, 0x15}};
  for (const auto& [index, value] : kPots) channel_.WriteRegister(0x84, index, value);

  channel_.SendCommandWait(picl, 0x8A);
  if (!DriverClock::SleepUnless(kTimingSettleMs, cancelWaits_)) return;
  channel_.WriteRegister(0x82, 4, static_cast<uint16_t>(CcdPipeline::WindowStart()));

  // Sets the image pipe's transfer timeout to 1500 ms and turns raw I/O on, so each read below is
  // bounded by the timeout even when no data comes.
  transport_.SetPipePolicy(handle, kImagePipe, kPipeTimeoutPolicy, kPipeTimeoutMs);
  transport_.SetPipePolicy(handle, kImagePipe, kRawIoPolicy, 1);

  // Reads and drops the first kDiscardedTransfers transfers after each capture start, ignoring
  // their results. The dark and flat captures begin with the next transfer.
  const auto discardTransfers = [&] {
    std::vector<uint8_t> buffer(kTransferBytes);
    for (int32_t i = 0; i < kDiscardedTransfers && !closing(); ++i) {
      uint32_t transferred = 0;
      transport_.ReadPipe(handle, kImagePipe, buffer.data(), kTransferBytes, transferred);
    }
  };

  if (closing()) return;
  Console::WriteLine("  [CAL] Dark capture (LEDs off)...");
  channel_.WriteRegister(0x82, 0, 0x0161);
  channel_.SendCommandWait(picl, 0x91, Bytes{0x10, 0x00, 0x01});
  discardTransfers();
  std::vector<uint16_t> dark = AverageCapture(kDarkTransfers, pixels);
  channel_.SendCommandWait(picm, 0x92);
  transport_.ResetPipe(handle, kImagePipe);
  Console::WriteLine("  [CAL] Dark: G=" + FormatFixed(CentralMean(dark, pixels, 0), 0) +
                     " B=" + FormatFixed(CentralMean(dark, pixels, 1), 0) +
                     " R=" + FormatFixed(CentralMean(dark, pixels, 2), 0));

  if (closing()) return;
  Console::WriteLine("  [CAL] LED init + warmup...");
  channel_.SendCommandWait(picl, 0x80, Bytes{0x03});
  channel_.SendCommandWait(picl, 0x81, Bytes{0x03, 0x02, 0x02, 0x00, 0x02});
  channel_.SendCommandWait(picl, 0x82, Bytes{0x16, 0x01, 0xE4, 0x05, 0x74, 0x04, 0x00, 0x00, 0x4A, 0x02, 0x42, 0x07});
  channel_.SendCommand(picm, 0xD2, Bytes{0x01});  // the LEDs stay on for the scan
  // Set right after the LEDs-on command, so that any return from here on leaves ledsOn_ true and
  // Close switches the LEDs off.
  ledsOn_.store(true);

  Console::WriteLine("  [CAL] LED warmup (3s)...");
  if (!DriverClock::SleepUnless(kLedWarmupMs, cancelWaits_)) return;

  Console::WriteLine("  [CAL] Flat-field capture...");
  channel_.WriteRegister(0x82, 0, 0x0161);
  channel_.SendCommandWait(picl, 0x91, Bytes{0x10, 0x00, 0x01});
  discardTransfers();
  std::vector<uint8_t> flat;
  const int32_t flatCount = CaptureFlatFrames(flat);
  channel_.SendCommandWait(picm, 0x92);
  transport_.ResetPipe(handle, kImagePipe);
  Console::WriteLine("  [CAL] Flat-field: " + std::to_string(flatCount) + " packets");
  // A cancellation during the flat capture still returns here, discarding the dark and flat data
  // just captured.
  if (closing()) return;

  // This calibration makes no per-LED tables; the recorder saves those only when a driver holds them.
  calibration_.DarkFrame = std::move(dark);
  calibration_.RadiometricTables.reset();
  calibration_.FlatFrames = std::move(flat);
  calibration_.FlatCount = flatCount;

  Console::WriteLine("  [CAL] Calibration complete");
  // Only a complete run restores the idle LED level; every early return leaves the calibration
  // level set at the start.
  channel_.SetLedLevel(kIdleLedLevel);
}
