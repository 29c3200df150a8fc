// A simulated scanner for the user-mode driver's tests: the F235 boot personality (EZ-USB boot code, the second-
// stage loader's requests, a memory image, re-enumeration as F135) and the running F135 (two controllers behind
// the packet protocol with busy, error and silence injection, LEDs, motor, dark and flat transfers that follow
// the LED state, and a scan's bulk stream). Everything the host does is kept in a journal with the sim's clock.
// Replies carry, beyond the kind (byte 0) and the status (byte 3), the address and command they answer (bytes 4
// and 5), so tests can tell whose reply a thread read.
// Thread-safe: the drain reads the image pipe while other threads send commands.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scanner/winusb_transport.h"
#include "tests/scanner/sim/ezusb_chip.h"

namespace sim {

// When the image pipe answers nothing and times out instead.
enum class ImageTimeouts { Never, WhileMotorStill, Always };

struct Options {
  // Boot personality: the scanner shows up as F235 and must be booted.
  bool boot = false;
  // The controller whose registers the downloaded loader's code meets.
  Chip chip = Chip::Fx2;
  std::array<uint8_t, 8> eepromHeader = {0xC0, 0x05, 0x0F, 0x35, 0xF2, 0x08, 0xAA, 0x00};
  // No EEPROM answers on the I2C bus.
  bool headerReadFails = false;
  // Control requests that fail whatever their state (0xA0 for the CPU control register included).
  std::set<uint8_t> failedRequests;
  // 0xA0 writes to memory fail; the CPU control register still answers.
  bool failRamWrites = false;
  // Presence checks (OpenPid or SetupDi enumerations) that miss the scanner after its firmware started; -1 never
  // comes back.
  int reenumerationChecks = 2;

  // Running personality: the controller pair, and the third address the discovery probes. No pair: nothing but
  // the USB controller answers.
  bool controllers = true;
  uint8_t picm = 0x24;
  uint8_t picl = 0x20;

  // Identity on the bus.
  GuidBytes interfaceGuid = WinUsbTransport::kBuiltInGuid;
  std::string bootHardwareId = "USB\\VID_0F05&PID_F235&REV_0001";
  std::string runningHardwareId = "USB\\VID_0F05&PID_F135&REV_0001";
  std::optional<std::string> location = std::string("Port_#0002.Hub_#0001");

  // Image data while the motor stands (calibration): dark triplets (G, B, R per pixel of P) with the LEDs off,
  // flat transfers (whole 16384-byte frames, cycled) with them on. While the motor runs forward: the scan's stream,
  // restarted by each StartDxScan (the film under the sensor, whatever the LEDs).
  int32_t pixels = 2000;
  std::vector<uint16_t> darkTriplets;
  std::vector<uint8_t> flatFrames;
  std::vector<uint8_t> scanStream;
  // After the stream: its last readout (ending at the stream's end) again and again, as air under the sensor.
  bool repeatLastReadout = false;
  ImageTimeouts imageTimeouts = ImageTimeouts::Never;
};

struct JournalEntry {
  enum class Kind { ControlOut, ControlIn, Packet, Reply, ImageRead, PipeReset, PipePolicy, Open, Close };
  Kind kind;
  uint64_t timeMs = 0;        // the driver clock's time
  uint8_t code = 0;           // request, pipe or policy
  uint32_t value = 0;         // wValue, policy value, bytes read
  std::vector<uint8_t> bytes;  // data stage or packet
  bool ok = true;
};

class SimScanner {
 public:
  explicit SimScanner(Options options);

  // ---- The bus: what the transport faces call ----
  struct Device {
    std::string path;  // "\\?\usb#vid_0f05&pid_f135#sim0#{guid}", lower case
    std::string hardwareId;
    std::optional<std::string> location;
    GuidBytes guid;
    bool boot;
    uint64_t generation;
  };
  // The path of the boot-loader or the running personality, present or not: "\\?\usb#vid_0f05&pid_f135#sim0#{guid}".
  std::string DevicePath(bool boot) const;
  // The devices present now. Each call is one presence check (see Options::reenumerationChecks).
  std::vector<Device> PresentDevices();
  // A handle on a present device; none when it is gone.
  std::optional<uint64_t> Open(const std::string& path);
  void Close(uint64_t handle);
  bool ControlOut(uint64_t handle, uint8_t request, uint16_t value, const uint8_t* data, uint32_t length);
  // Bytes transferred, or -1.
  int32_t ControlIn(uint64_t handle, uint8_t request, uint16_t value, uint8_t* data, uint32_t length);
  bool WritePipe(uint64_t handle, uint8_t pipe, const uint8_t* data, uint32_t length, uint32_t& transferred);
  bool ReadPipe(uint64_t handle, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& transferred);
  bool ResetPipe(uint64_t handle, uint8_t pipe);
  bool SetPipePolicy(uint64_t handle, uint8_t pipe, uint32_t policy, uint32_t value);

  // ---- Injection ----
  // The next `replies` answers of `address` (commands and polls) say busy.
  void SetBusy(uint8_t address, int replies);
  // Every answer of `address` carries this status (none: the normal one).
  void SetReplyStatus(uint8_t address, std::optional<uint8_t> status);
  // The next `replies` answers of `address` carry the error `status` and their commands are not carried out.
  void SetErrorReplies(uint8_t address, int replies, uint8_t status);
  // The scanner's own motor guard trips (a jammed film): the motor stops where it stands, and the image pipe,
  // with no film moving under the sensor, answers nothing until the motor runs again.
  void TripMotorGuard();
  // Every answer of `address` carries this reply kind (none: 7).
  void SetReplyKind(uint8_t address, std::optional<uint8_t> kind);
  // Reads of the reply pipe fail from now on: a controller that never answers.
  void SetRepliesLost(bool lost);
  void SetImageTimeouts(ImageTimeouts timeouts);
  // Every packet write fails from now on.
  void SetCommandWritesFail(bool fail);
  // The cable pulled: the running scanner leaves the bus with every handle on it (transfers fail at once) and is
  // not seen again until plugged back in, when the next presence check finds it, already booted.
  void SetUnplugged(bool unplugged);

  // ---- What happened ----
  std::vector<JournalEntry> Journal() const;
  // Every packet written to pipe 0x01 as upper-case hex bytes ("02 06 24 03 82 09 95 02").
  std::vector<std::string> PacketLog() const;
  void ClearJournal();
  // The 64 KiB the controller addresses, and which bytes the firmware download wrote.
  std::vector<uint8_t> Memory() const;
  std::vector<bool> FirmwareWritten() const;
  // The memory as it was when the loader was started.
  std::vector<uint8_t> LoaderImage() const;
  // Why the loader's code stopped answering (empty while it answers or before it ran).
  std::string LoaderFault() const;
  // Memory writes (0xA0) that came while the core ran.
  int WritesWhileRunning() const;
  int CoreHolds() const;
  int CoreReleases() const;
  bool Running() const;
  bool LedsOn() const;
  bool DxScan() const;
  int32_t MotorDirection() const;  // +1 forward, -1 backward, 0 stopped
  uint16_t MotorSpeed() const;
  uint16_t Register(uint8_t command, uint8_t index) const;
  int Heartbeats() const;
  int64_t StreamBytesDelivered() const;
  int OpenHandles() const;

  static std::string HexBytes(const uint8_t* data, size_t length);

 private:
  enum class Stage { BootRom, LoaderRunning, FirmwareStarted };
  struct Controller {
    int busy = 0;
    int errors = 0;
    uint8_t errorStatus = 0;
    std::optional<uint8_t> status;
    std::optional<uint8_t> kind;
  };
  struct Handle {
    bool boot;
    uint64_t generation;
  };

  bool HandleValid(uint64_t handle) const;  // lock held
  bool IsBootHandle(uint64_t handle) const;
  void Record(JournalEntry::Kind kind, uint8_t code, uint32_t value, const uint8_t* data, size_t length, bool ok);
  bool BootControlOut(uint8_t request, uint16_t value, const uint8_t* data, uint32_t length);
  void SetCore(bool hold);
  void HandlePacket(const uint8_t* packet, uint32_t length);
  void Execute(uint8_t address, uint8_t command, const std::vector<uint8_t>& payload);
  bool KnownAddress(uint8_t address) const;
  // Fills `data` with image bytes when the pipe has any now; false otherwise. Lock held.
  bool TakeImage(uint8_t* data, uint32_t length, uint32_t& transferred);

  const Options options_;
  mutable std::mutex lock_;
  std::condition_variable changed_;

  Stage stage_;
  bool held_ = true;
  int holds_ = 0;
  int releases_ = 0;
  int writesWhileRunning_ = 0;
  int pendingChecks_ = 0;  // presence checks still to miss before the running scanner appears
  bool running_ = false;
  uint64_t generation_ = 1;
  std::vector<uint8_t> memory_ = std::vector<uint8_t>(65536, 0xFF);
  std::vector<bool> firmwareWritten_ = std::vector<bool>(65536, false);
  std::vector<uint8_t> loaderImage_;
  // The core running the downloaded loader's code; present from the loader's start until the firmware's.
  std::unique_ptr<EzUsbChip> loader_;
  std::string loaderFault_;  // the loader's fault when the firmware started

  std::map<uint64_t, Handle> handles_;
  uint64_t nextHandle_ = 1;

  std::map<uint8_t, Controller> controllers_;
  std::deque<std::vector<uint8_t>> replies_;
  bool repliesLost_ = false;
  bool commandWritesFail_ = false;
  std::map<uint8_t, uint32_t> pipeTimeouts_;

  bool ledsOn_ = false;
  bool dxScan_ = false;
  int32_t motor_ = 0;
  uint16_t speed_ = 0;
  std::map<std::pair<uint8_t, uint8_t>, uint16_t> registers_;
  int heartbeats_ = 0;
  int64_t streamPosition_ = 0;
  int64_t streamDelivered_ = 0;
  size_t flatIndex_ = 0;
  ImageTimeouts imageTimeouts_;

  std::vector<JournalEntry> journal_;
};

}  // namespace sim
