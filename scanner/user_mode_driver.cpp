/*
 * Connects to the scanner over the installed USB transport and brings it to a ready state.
 * Initialize opens the device, uploading firmware when only the boot loader answers. It resets the
 * command and reply pipes, finds which controller address pair answers, and sends the fixed init
 * sequence; connected_ is set only at the end of that sequence. Close stops any scan, cancels
 * waits, switches off LEDs left on, and releases the ring and handles. The destructor joins eject
 * threads before that. Close takes calibrateLock_ before scanLock_, and stateLock_ guards the path
 * and handles.
 */
#include "scanner/user_mode_driver.h"

#include <cstdio>

#include "base/console.h"
#include "scanner/driver_clock.h"
#include "scanner/firmware_loader.h"
#include "scanner/scan_ring_buffer.h"
#include "scanner/scan_session_log.h"
#include "scanner/winusb_bulk_pipe.h"
#include "scanner/winusb_transport.h"

namespace {

constexpr uint8_t kProbe28 = 0x28;
constexpr uint32_t kHostResetMs = 1000;
constexpr uint32_t kConfigMs = 200;
constexpr uint32_t kInitWarmupMs = 3000;
// Set once after a successful init.
constexpr uint16_t kIdleLedLevel = 0x0017;

std::string Hex2(uint8_t value) {
  char text[4];
  // Two uppercase hex digits: 0x4 prints as "04". The 4-byte buffer holds them and the terminating
  // NUL.
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

}  // namespace

UserModeDriver::UserModeDriver() : transport_(UsbTransport()), channel_(transport_) {}

UserModeDriver::~UserModeDriver() {
  // Set first so waiting eject threads return early and the joins below finish.
  cancelWaits_.store(true);
  std::vector<EjectRun> runs;
  {
    std::lock_guard<std::mutex> hold(ejectLock_);
    // Moved out under the lock so that the joins run without holding ejectLock_.
    runs = std::move(ejectThreads_);
  }
  for (EjectRun& run : runs) {
    std::thread& thread = run.thread;
    // Released from a callback on its own eject thread: that thread touches nothing of the driver afterwards.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
  // Close runs only when something is open.
  if (connected_.load() || scanning_.load() != 0) Close();
  // The ring and the retired objects are freed under scanLock_, after every other thread has been
  // joined.
  std::lock_guard<std::mutex> hold(scanLock_);
  ReleaseRing();
  retiredRing_.reset();
  retiredPipe_.reset();
}

std::string UserModeDriver::DevicePath() const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return devicePath_;
}

std::string UserModeDriver::ScanLogFolder() const {
  std::lock_guard<std::mutex> hold(stateLock_);
  return sessionFolder_;
}

bool UserModeDriver::Initialize(WindowHandle window) {
  window_ = window;
  // Cleared so that a driver initialised again after Close does not start with its waits
  // cancelled.
  cancelWaits_.store(false);
  if (!transport_.Load()) {
    Console::WriteLine("  UserModeDriver: WinUSB not available");
    return false;
  }
  WinUsbTransport::DiscoverInterfaceGuids();
  if (!OpenScanner()) return false;

  // Both pipes are reset before the first command is sent.
  transport_.ResetPipe(channel_.Handle(), CommandChannel::kCommandPipe);
  transport_.ResetPipe(channel_.Handle(), CommandChannel::kReplyPipe);

  Console::WriteLine("  [2-3] Host Reset + Config...");
  channel_.SendCommand(CommandChannel::kUsbController, 0x85);
  DriverClock::SleepMs(kHostResetMs);
  channel_.SendCommand(CommandChannel::kUsbController, 0x8F, std::array<uint8_t, 1>{0x00});
  DriverClock::SleepMs(kConfigMs);

  Console::WriteLine("  [5] Probing 0x28...");
  CommandChannel::Reply reply;
  // The probe's reply is not checked; only the MCU discovery below decides whether init goes on.
  channel_.SendCommandReply(kProbe28, CommandChannel::kStatusQuery, {}, reply);

  Console::WriteLine("  [6] MCU Discovery...");
  if (!DiscoverMcus()) {
    Console::WriteLine("  FAIL: No MCU found");
    Close();
    return false;
  }
  Console::WriteLine("      PICM=0x" + Hex2(channel_.Picm()) + ", PICL=0x" + Hex2(channel_.Picl()));
  Console::WriteLine("  [7] EEPROM (skipped -- Phase 10)");
  RunInitSteps();
  // RunInitSteps sets connected_ only at its end; when the ready check fails it has already called
  // Close.
  if (!connected_.load()) return false;
  Console::WriteLine("  Init OK (PICM=0x" + Hex2(channel_.Picm()) + " PICL=0x" + Hex2(channel_.Picl()) + ")");
  channel_.SetLedLevel(kIdleLedLevel);
  return true;
}

bool UserModeDriver::OpenScanner() {
  std::string path;
  const UsbHandles bootLoader = transport_.OpenPid("pid_f235", path);
  if (bootLoader.Opened()) {
    Console::WriteLine("  [1] Found F235 (bootloader) -- uploading firmware");
    int32_t uploaded = -1;
    try {
      uploaded = FirmwareLoader::UploadFirmware(bootLoader.Interface);
    } catch (...) {
      transport_.Close(bootLoader);  // a malformed firmware file: nothing more goes to the device
      // Rethrown after closing, so the caller still sees the firmware error.
      throw;
    }
    if (uploaded != 0) {
      Console::WriteLine("  FAIL: Firmware upload failed");
      transport_.Close(bootLoader);
      return false;
    }
    Console::WriteLine("  [1] Waiting for F135 re-enumeration...");
    const FirmwareLoader::RunningScanner running = FirmwareLoader::WaitForF135(bootLoader);
    if (!running.Handles.Opened()) {
      Console::WriteLine("  FAIL: F135 re-enumeration timeout");
      return false;
    }
    {
      std::lock_guard<std::mutex> hold(stateLock_);
      devicePath_ = running.Path;
      handles_ = running.Handles;
    }
    // From here on the channel uses the interface handle of the re-enumerated device.
    channel_.SetHandle(running.Handles.Interface);
    Console::WriteLine("  [1] F135 found after firmware upload (path=" + running.Path + ")");
    return true;
  }

  // The result is stored before it is checked, so CloseHandles below finds whatever was
  // half-opened; the path is empty when nothing opened.
  const UsbHandles scanner = transport_.OpenPid("pid_f135", path);
  {
    std::lock_guard<std::mutex> hold(stateLock_);
    devicePath_ = path;
    handles_ = scanner;
  }
  channel_.SetHandle(scanner.Interface);
  if (!scanner.Opened()) {
    Console::WriteLine("  UserModeDriver: No scanner found (F235 or F135)");
    CloseHandles();
    return false;
  }
  Console::WriteLine("  [1] Found F135 directly (firmware already loaded)");
  return true;
}

bool UserModeDriver::DiscoverMcus() {
  static const struct {
    uint8_t picm, picl, probes[2];
  } kSets[] = {{0x44, 0x40, {0x44, 0x46}}, {0x24, 0x20, {0x24, 0x26}}};
  CommandChannel::Reply reply;
  for (const auto& set : kSets) {
    for (uint8_t probe : set.probes) {
      if (channel_.SendCommandReply(probe, CommandChannel::kStatusQuery, {}, reply) == 0 && reply[3] == 0) {
        channel_.SetAddresses(set.picm, set.picl);
        return true;
      }
    }
  }
  return false;
}

void UserModeDriver::RunInitSteps() {
  using Bytes = std::vector<uint8_t>;
  // Read once, after DiscoverMcus has chosen them.
  const uint8_t picm = channel_.Picm();
  const uint8_t picl = channel_.Picl();
  CommandChannel::Reply reply;

  Console::WriteLine("  [8-12] FW versions + EnterApp...");
  channel_.SendShort(CommandChannel::kUsbController, 0x02, 0x03, reply);
  channel_.SendCommandReply(picm, CommandChannel::kStatusQuery, {}, reply);
  channel_.SendCommand(picm, 0x97, Bytes{0x01});
  channel_.SendCommand(picl, 0x03, Bytes{0x01});
  channel_.SendShort(picl, 0x0C, 0x02, reply);
  channel_.SendCommand(picm, 0x03, Bytes{0x01});
  channel_.SendShort(picm, 0x0C, 0x02, reply);

  Console::WriteLine("  [13] Post-init...");
  channel_.SendCommand(CommandChannel::kUsbController, 0x84, Bytes{0x02});
  channel_.SendCommand(picl, 0x8A);

  Console::WriteLine("  [14] LED/sensor enable...");
  channel_.SendCommand(picl, 0xD0, Bytes{0x00});
  channel_.SendCommand(picl, 0xD1, Bytes{0x01});

  Console::WriteLine("  [15] Verify ready...");
  // On failure Close releases the handles and connected_ stays false, which Initialize checks on
  // return.
  if (!channel_.WaitReady()) {
    Console::WriteLine("  FAIL: MCUs not ready after init");
    Close();
    return;
  }

  Console::WriteLine("  [16-19] PICL config + LED init...");
  channel_.SendCommand(picl, 0x8F, Bytes{0xE8, 0xFF, 0x18, 0x00});
  channel_.SendCommand(picl, 0x8C, Bytes{0xE0, 0xFF, 0x20, 0x00});
  channel_.SendCommand(picl, 0x8B, Bytes{0xF0, 0x00, 0x20, 0x03});
  channel_.SendCommand(picl, 0x8D, Bytes{0xA0, 0x00, 0x70, 0x03});
  channel_.SendCommand(picl, 0x87, Bytes{0x00, 0x00});
  channel_.SendCommand(picl, 0x80, Bytes{0x01});
  channel_.SendCommand(picl, 0x82, Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x97, 0x09});
  channel_.SendCommand(picl, 0x80, Bytes{0x00});
  channel_.SendCommand(picl, 0x89, Bytes{0x00});

  Console::WriteLine("  [20] CCD gain/offset...");
  static const std::pair<uint8_t, uint16_t> kTiming[] = {{6, 0x0FFD}, {0, 0x0060}, {0x0B, 0},      {4, 0x003E},
                                                         {5, 0x080E}, {1, 0},      {2, 0},         {3, 0},
                                                         {0x0A, 0x0400}};
  // The nine values go to register group 0x82 in table order.
  for (const auto& [index, value] : kTiming) channel_.WriteRegister(0x82, index, value);

  Console::WriteLine("  [21-22] Digital pots + StopFilm...");
  channel_.WriteRegister(0x84, 0, 0x78);
  channel_.WriteRegister(0x84, 1, 0x80);
  channel_.SendCommandWait(picm, 0xA2);

  Console::WriteLine("  [23] LED warmup (3s)...");
  channel_.SendCommand(picm, 0xD2, Bytes{0x01});
  DriverClock::SleepMs(kInitWarmupMs);
  channel_.SendCommand(picm, 0xD2, Bytes{0x00});
  // Set only after every step of the sequence has been sent.
  connected_.store(true);
}

void UserModeDriver::Close() {
  if (scanning_.load() != 0) {
    try {
      // The scan is stopped while the handles are still open.
      StopScan();
    } catch (...) {
      // The handles are released whatever the stop sequence met.
    }
  }
  // An eject still waiting for its motor run or a calibration must not drive a closed device: cut them short, and
  // let a calibration end before its handle goes.
  cancelWaits_.store(true);
  connected_.store(false);
  // This lock waits for a running calibration to finish before the LEDs are checked and the
  // handles go.
  std::lock_guard<std::mutex> calibration(calibrateLock_);
  std::lock_guard<std::mutex> hold(scanLock_);
  // Nothing scans now; LEDs a calibration left on (its warm-up cut short, or no scan after it) would otherwise
  // stay lit on a scanner nobody drives.
  if (ledsOn_.load()) SwitchLedsOff();
  ReleaseRing();
  CloseHandles();
}

void UserModeDriver::CloseHandles() {
  UsbHandles handles;
  {
    std::lock_guard<std::mutex> hold(stateLock_);
    // Taken and cleared under stateLock_, so a second call finds zero handles and closes nothing.
    handles = handles_;
    handles_ = {};
  }
  // Under the transfer lock no command is between its write and its reply while the handles go.
  channel_.SetHandle(nullptr);
  // A half-open pair with only one handle set is still passed to Close.
  if (handles.File != nullptr || handles.Interface != nullptr) transport_.Close(handles);
}
