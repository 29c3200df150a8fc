/*
 * Simulates the scanner behind one mutex. Every bus call checks its handle against the current
 * stage and generation, acts, and appends a journal entry stamped with the driver clock. On boot
 * handles, 0xA0 writes fill a 64 KiB memory, and the CPU control register holds and releases the
 * core: the boot ROM moves to a running loader, then to started firmware, which drops the boot
 * device. Each accepted packet on pipe 0x01 queues exactly one 64-byte reply for pipe 0x81, and
 * controller commands set the LED, motor and scan state. Pipe 0x86 serves image bytes chosen by
 * that state and waits on a condition variable that state changes notify.
 */
#include "tests/scanner/sim/sim_scanner.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "scanner/driver_clock.h"

namespace sim {

namespace {

// The EZ-USB firmware-load request: its wValue is the memory address written.
constexpr uint8_t kRamWrite = 0xA0;
constexpr uint8_t kVendorOut = 0x40;  // bmRequestType of a vendor request to the device
constexpr uint8_t kVendorIn = 0xC0;
// CPU control registers of the FX2 and the AN2131; bit 0 written as 1 holds the core, and 0
// releases it.
constexpr uint16_t kFx2Cpucs = 0xE600;
constexpr uint16_t kAn2131Cpucs = 0x7F92;
// These two addresses always count as known, even with no controller pair.
constexpr uint8_t kUsbController = 0x10;
constexpr uint8_t kProbe28 = 0x28;
// The reply kind of a normal answer, unless a controller has an injected kind.
constexpr uint8_t kIdle = 7;
constexpr uint8_t kNoController = 2;  // the status the USB controller answers for an address nobody holds
// The size of one flat frame, and the most that a dark or flat read returns.
constexpr uint32_t kTransferBytes = 16384;
// The WinUSB pipe-policy number for the transfer time-out; it is the only policy stored.
constexpr uint32_t kPipeTimeoutPolicy = 3;

// Device paths are lower case throughout, so the GUID text is lowered to match.
std::string GuidText(const GuidBytes& guid) {
  std::string text = WinUsbTransport::GuidToString(guid);
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Without boot, the scanner starts already running at generation 1 and Open finds it at once. With
// boot, it starts in the boot ROM with the core held, because held_ starts true.
SimScanner::SimScanner(Options options)
    : options_(std::move(options)),
      stage_(options_.boot ? Stage::BootRom : Stage::FirmwareStarted),
      running_(!options_.boot),
      imageTimeouts_(options_.imageTimeouts) {
  // operator[] inserts a Controller with no injection, and that is all KnownAddress needs. The
  // cast keeps picm + 2 in one byte, so 0xFF gives 0x01.
  if (options_.controllers) {
    controllers_[options_.picm];
    controllers_[options_.picl];
    controllers_[static_cast<uint8_t>(options_.picm + 2)];  // probed by the discovery only
  }
}

// Two upper-case digits per byte with single spaces between them: {0x02, 0xAF} gives "02 AF", and
// a length of 0 gives "".
std::string SimScanner::HexBytes(const uint8_t* data, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) text += ' ';
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 15];
  }
  return text;
}

// Callers hold lock_. A null data pointer records no bytes, whatever the length.
void SimScanner::Record(JournalEntry::Kind kind, uint8_t code, uint32_t value, const uint8_t* data, size_t length,
                        bool ok) {
  JournalEntry entry{kind, DriverClock::NowMs(), code, value, {}, ok};
  if (data != nullptr) entry.bytes.assign(data, data + length);
  journal_.push_back(std::move(entry));
}

// Open tells a boot path by the same "pid_f235" text.
std::string SimScanner::DevicePath(bool boot) const {
  return std::string("\\\\?\\usb#vid_0f05&") + (boot ? "pid_f235" : "pid_f135") + "#sim0#{" +
         GuidText(options_.interfaceGuid) + "}";
}

// Until the firmware starts, only the boot device is listed. After that, a missing running device
// comes back only through this call: -1 keeps it away, a positive count is spent one miss per
// call, and zero makes it appear and bumps the generation. With 2 checks, calls one and two list
// nothing and call three lists F135.
std::vector<SimScanner::Device> SimScanner::PresentDevices() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Device> devices;
  if (stage_ != Stage::FirmwareStarted) {
    devices.push_back({DevicePath(true), options_.bootHardwareId, options_.location, options_.interfaceGuid, true,
                       generation_});
    return devices;
  }
  if (!running_) {
    if (pendingChecks_ < 0) return devices;
    if (pendingChecks_ > 0) {
      --pendingChecks_;
      return devices;
    }
    running_ = true;
    ++generation_;
  }
  devices.push_back({DevicePath(false), options_.runningHardwareId, options_.location, options_.interfaceGuid, false,
                     generation_});
  return devices;
}

// Presence follows the same rule as PresentDevices but spends no check, so the running path cannot
// be opened before a presence check has made it appear. Failed opens are journaled too. Handle
// numbers are never reused.
std::optional<uint64_t> SimScanner::Open(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool boot = path.find("pid_f235") != std::string::npos;
  const bool present = boot ? stage_ != Stage::FirmwareStarted : running_;
  Record(JournalEntry::Kind::Open, 0, 0, reinterpret_cast<const uint8_t*>(path.data()), path.size(), present);
  if (!present) return std::nullopt;
  const uint64_t handle = nextHandle_++;
  handles_[handle] = Handle{boot, generation_};
  return handle;
}

void SimScanner::Close(uint64_t handle) {
  std::lock_guard<std::mutex> hold(lock_);
  // Closing an unknown or already closed handle is journaled with ok false.
  Record(JournalEntry::Kind::Close, 0, 0, nullptr, 0, handles_.erase(handle) > 0);
  // Wakes a ReadPipe waiting on this handle; its loop then finds the handle gone and returns.
  changed_.notify_all();
}

bool SimScanner::HandleValid(uint64_t handle) const {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return false;
  // A device that left the bus takes its handles with it.
  if (it->second.boot) return stage_ != Stage::FirmwareStarted;
  // Running handles also need the generation they were opened in, so a re-appearance ends them
  // even though running_ is true again.
  return running_ && it->second.generation == generation_;
}

bool SimScanner::IsBootHandle(uint64_t handle) const {
  const auto it = handles_.find(handle);
  return it != handles_.end() && it->second.boot;
}

// A hold only counts and sets held_, and a release of a core that is not held only counts. Each
// release of a held core moves one stage on. The first snapshots memory_ and starts the loader's
// chip over it. The second keeps the loader's fault, drops the loader, starts the presence-check
// countdown and bumps the generation.
void SimScanner::SetCore(bool hold) {
  if (hold) {
    ++holds_;
    held_ = true;
    return;
  }
  ++releases_;
  const bool wasHeld = held_;
  held_ = false;
  if (!wasHeld) return;
  if (stage_ == Stage::BootRom) {
    stage_ = Stage::LoaderRunning;
    loaderImage_ = memory_;
    loader_ = std::make_unique<EzUsbChip>(options_.chip, memory_, firmwareWritten_, options_.eepromHeader,
                                          !options_.headerReadFails);
    loader_->Start();
  } else if (stage_ == Stage::LoaderRunning) {
    // The firmware starts: the boot personality leaves the bus, the running scanner comes back later.
    stage_ = Stage::FirmwareStarted;
    loaderFault_ = loader_->Fault();
    loader_.reset();
    pendingChecks_ = options_.reenumerationChecks;
    ++generation_;
  }
}

bool SimScanner::BootControlOut(uint8_t request, uint16_t value, const uint8_t* data, uint32_t length) {
  // Writing to the other chip's register address is accepted and ignored, whatever its length.
  const uint16_t cpucs = options_.chip == Chip::Fx2 ? kFx2Cpucs : kAn2131Cpucs;
  const uint16_t otherCpucs = options_.chip == Chip::Fx2 ? kAn2131Cpucs : kFx2Cpucs;
  const bool loaderRuns = stage_ == Stage::LoaderRunning && !held_;
  if (request == kRamWrite) {
    // Only a one-byte write counts as a hold or release; bit 0 decides which.
    if (value == cpucs && length == 1) {
      SetCore((data[0] & 1) != 0);
      return true;
    }
    if (value == otherCpucs) return true;  // not a register on this chip: harmless
    if (options_.failRamWrites) return false;
    // A write while the core is not held is counted, and the write still goes ahead.
    if (!held_) ++writesWhileRunning_;
    for (uint32_t i = 0; i < length; ++i) {
      // Addresses wrap at 64 KiB: value 0xFFFF with length 2 writes bytes 0xFFFF and 0x0000.
      const size_t address = (static_cast<size_t>(value) + i) & 0xFFFF;
      memory_[address] = data[i];
      // Marked while the loader stage lasts, held or not; writes in the boot ROM stage are not
      // marked.
      if (stage_ == Stage::LoaderRunning) firmwareWritten_[address] = true;
    }
    return true;
  }
  // Any other request is the loader's code's to answer; the boot code stalls it.
  return loaderRuns && loader_->Request(kVendorOut, request, value, data, length, nullptr);
}

bool SimScanner::ControlOut(uint64_t handle, uint8_t request, uint16_t value, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  // A request listed in failedRequests fails before it has any effect, including a write to the
  // CPU control register. The journal still keeps its data.
  bool ok = HandleValid(handle) && IsBootHandle(handle) && !options_.failedRequests.count(request);
  if (ok) ok = BootControlOut(request, value, data, length);
  Record(JournalEntry::Kind::ControlOut, request, value, data, length, ok);
  return ok;
}

// Only a running, unheld loader answers. The count is the smaller of length and the answer: a
// length of 8 with a 4-byte answer gives 4. Any failure gives -1 and journals no bytes.
int32_t SimScanner::ControlIn(uint64_t handle, uint8_t request, uint16_t value, uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint8_t> answer;
  const bool ok = HandleValid(handle) && IsBootHandle(handle) && !options_.failedRequests.count(request) &&
                  stage_ == Stage::LoaderRunning && !held_ &&
                  loader_->Request(kVendorIn, request, value, nullptr, length, &answer);
  int32_t count = -1;
  if (ok) {
    count = static_cast<int32_t>(std::min<size_t>(length, answer.size()));
    std::memcpy(data, answer.data(), static_cast<size_t>(count));
  }
  Record(JournalEntry::Kind::ControlIn, request, value, ok ? data : nullptr, ok ? static_cast<size_t>(count) : 0, ok);
  return count;
}

bool SimScanner::KnownAddress(uint8_t address) const {
  // An injection setter's operator[] also adds its address here, even when the options have no
  // controllers.
  return address == kUsbController || address == kProbe28 || controllers_.count(address) > 0;
}

bool SimScanner::WritePipe(uint64_t handle, uint8_t pipe, const uint8_t* data, uint32_t length,
                           uint32_t& transferred) {
  std::lock_guard<std::mutex> hold(lock_);
  transferred = 0;
  // HandlePacket reads bytes 0 and 2, so shorter packets are refused; refused writes are still
  // journaled with their bytes.
  const bool ok = HandleValid(handle) && !IsBootHandle(handle) && pipe == 0x01 && !commandWritesFail_ && length >= 3;
  Record(JournalEntry::Kind::Packet, pipe, length, data, length, ok);
  if (!ok) return false;
  transferred = length;
  HandlePacket(data, length);
  // Wakes an image reader, because the command may have started a scan or moved the motor.
  changed_.notify_all();
  return true;
}

// Packet bytes as read here: 0 the kind, 2 the address, 3 the payload length, 4 the command, then
// the payload. Reply byte 5 is the command, or 0 when the packet is shorter than 5 bytes.
void SimScanner::HandlePacket(const uint8_t* packet, uint32_t length) {
  const uint8_t kind = packet[0];
  const uint8_t address = packet[2];
  std::vector<uint8_t> reply(64, 0);
  reply[0] = kIdle;
  reply[4] = address;
  reply[5] = length >= 5 ? packet[4] : 0;
  if (!KnownAddress(address)) {
    // An unknown address gets its packet's kind echoed with status 2, and nothing runs.
    reply[0] = kind;
    reply[3] = kNoController;
    replies_.push_back(std::move(reply));
    return;
  }
  Controller* controller = controllers_.count(address) ? &controllers_[address] : nullptr;
  if (controller != nullptr && controller->kind) reply[0] = *controller->kind;
  // Busy comes first, then the error count, then the fixed status, and any of them skips
  // execution. So SetBusy(a, 2) makes the next two packets to a answer status 1 with their
  // commands dropped.
  if (controller != nullptr && controller->busy > 0) {
    --controller->busy;
    reply[3] = 1;
  } else if (controller != nullptr && controller->errors > 0) {
    --controller->errors;
    reply[3] = controller->errorStatus;
  } else if (controller != nullptr && controller->status) {
    reply[3] = *controller->status;
  } else if ((kind == 0x02 || kind == 0x04) && length >= 5) {
    // The declared payload length is clamped to the bytes actually sent: 10 declared in an 8-byte
    // packet gives 3 bytes.
    const size_t payloadLength = std::min<size_t>(packet[3], length - 5);
    Execute(address, packet[4], std::vector<uint8_t>(packet + 5, packet + 5 + payloadLength));
  }
  replies_.push_back(std::move(reply));
}

// Commands that are unknown or short of payload change nothing. When picm and picl are equal, only
// picm's commands apply.
void SimScanner::Execute(uint8_t address, uint8_t command, const std::vector<uint8_t>& payload) {
  if (!options_.controllers) return;
  if (address == options_.picm) {
    switch (command) {
      case 0xD2:
        // Only payload 1 turns the LEDs on; any other value turns them off.
        if (!payload.empty()) ledsOn_ = payload[0] == 1;
        break;
      case 0x92: dxScan_ = false; break;
      case 0xA5:
        if (payload.size() >= 2) speed_ = static_cast<uint16_t>(payload[0] | payload[1] << 8);
        break;
      case 0xA0: motor_ = 1; break;
      case 0xA1: motor_ = -1; break;
      case 0xA2: motor_ = 0; break;
      case 0x82:
      case 0x84:
        // payload[0] is the index and the value is little-endian: {5, 0x34, 0x12} sets
        // Register(command, 5) to 0x1234.
        if (payload.size() >= 3) registers_[{command, payload[0]}] = static_cast<uint16_t>(payload[1] | payload[2] << 8);
        break;
      default: break;
    }
  } else if (address == options_.picl) {
    switch (command) {
      case 0x91:
        dxScan_ = true;
        if (motor_ > 0) streamPosition_ = 0;  // a new roll under the sensor
        flatIndex_ = 0;
        break;
      case 0x80:
        if (payload.empty()) dxScan_ = false;  // image data stop
        break;
      case 0x06: ++heartbeats_; break;
      default: break;
    }
  }
}

// Checked in this order: no scan or Always gives nothing; WhileMotorStill with the motor stopped
// gives nothing. With the motor stopped, LEDs off give dark data and LEDs on give flat frames.
// Backward gives nothing, and forward gives the stream.
bool SimScanner::TakeImage(uint8_t* data, uint32_t length, uint32_t& transferred) {
  if (!dxScan_ || imageTimeouts_ == ImageTimeouts::Always) return false;
  if (imageTimeouts_ == ImageTimeouts::WhileMotorStill && motor_ == 0) return false;
  const size_t readoutBytes = static_cast<size_t>(options_.pixels) * 8;
  if (motor_ == 0 && !ledsOn_) {
    // Dark: every readout of the transfer holds the dark triplets and no infrared.
    if (options_.darkTriplets.empty()) return false;
    std::vector<uint8_t> readout(readoutBytes, 0);
    // The samples are capped at 3 * pixels 16-bit values, 6 * pixels bytes of the 8 * pixels
    // readout, so its last 2 * pixels bytes stay zero.
    const size_t samples = std::min(options_.darkTriplets.size(), 3 * static_cast<size_t>(options_.pixels));
    for (size_t i = 0; i < samples; ++i) {
      readout[2 * i] = static_cast<uint8_t>(options_.darkTriplets[i]);
      readout[2 * i + 1] = static_cast<uint8_t>(options_.darkTriplets[i] >> 8);
    }
    transferred = std::min(length, kTransferBytes);
    // With 2000 pixels the readout is 16000 bytes, so a 16384-byte read gets it whole, followed by
    // its first 384 bytes again.
    for (uint32_t i = 0; i < transferred; ++i) data[i] = readout[i % readoutBytes];
    return true;
  }
  if (motor_ == 0) {
    // Only whole frames count: 40000 bytes give 2 frames, and the trailing 7232 bytes are never
    // sent.
    const size_t frames = options_.flatFrames.size() / kTransferBytes;
    if (frames == 0) return false;
    transferred = std::min(length, kTransferBytes);
    std::memcpy(data, options_.flatFrames.data() + (flatIndex_++ % frames) * kTransferBytes, transferred);
    return true;
  }
  if (motor_ < 0) return false;
  const int64_t size = static_cast<int64_t>(options_.scanStream.size());
  int64_t available = size - streamPosition_;
  // With repeat on and at least one readout of stream, any length may be sent. A shorter stream
  // past its end gives nothing.
  if (options_.repeatLastReadout && size >= static_cast<int64_t>(readoutBytes)) available = length;
  if (available <= 0) return false;
  transferred = static_cast<uint32_t>(std::min<int64_t>(length, available));
  // Past the end the last readout repeats: copy it in runs rather than byte by byte.
  uint32_t done = 0;
  while (done < transferred) {
    const int64_t at = streamPosition_ + done;
    if (at < size) {
      const uint32_t run = static_cast<uint32_t>(std::min<int64_t>(transferred - done, size - at));
      std::memcpy(data + done, options_.scanStream.data() + at, run);
      done += run;
    } else {
      const int64_t readout = static_cast<int64_t>(readoutBytes);
      // The repeat copies from the stream's final readout and keeps its phase across reads. With a
      // size of 40000, a readout of 16000 and a position of 39000, a 16384-byte read takes 1000
      // stream bytes, then 15384 bytes from offset 24000. The next read starts 15384 bytes into
      // that readout.
      const int64_t offset = (at - size) % readout;
      const uint32_t run = static_cast<uint32_t>(std::min<int64_t>(transferred - done, readout - offset));
      std::memcpy(data + done, options_.scanStream.data() + size - readout + offset, run);
      done += run;
    }
  }
  streamPosition_ += transferred;
  // 0x91 resets streamPosition_; streamDelivered_ is never reset.
  streamDelivered_ += transferred;
  return true;
}

bool SimScanner::ReadPipe(uint64_t handle, uint8_t pipe, uint8_t* data, uint32_t length, uint32_t& transferred) {
  std::unique_lock<std::mutex> hold(lock_);
  transferred = 0;
  // Invalid or boot handles are journaled as failed replies for either pipe.
  if (!HandleValid(handle) || IsBootHandle(handle)) {
    Record(JournalEntry::Kind::Reply, pipe, 0, nullptr, 0, false);
    return false;
  }
  if (pipe == 0x81) {
    // The reply pipe never waits. An empty queue fails at once, and a reply longer than length
    // loses its tail when it is popped.
    const bool ok = !repliesLost_ && !replies_.empty();
    if (ok) {
      transferred = std::min<uint32_t>(length, static_cast<uint32_t>(replies_.front().size()));
      std::memcpy(data, replies_.front().data(), transferred);
      replies_.pop_front();
    }
    Record(JournalEntry::Kind::Reply, pipe, transferred, ok ? data : nullptr, transferred, ok);
    return ok;
  }
  // Pipes other than 0x81 and 0x86 fail without a journal entry.
  if (pipe != 0x86) return false;
  // Nothing to deliver: wait as the pipe's time-out says (none set: until something changes), on the driver's
  // clock, whatever its pace.
  const uint32_t timeoutMs = pipeTimeouts_.count(pipe) ? pipeTimeouts_[pipe] : 0;
  const uint64_t deadline = DriverClock::NowMs() + timeoutMs;
  bool ok = TakeImage(data, length, transferred);
  while (!ok && HandleValid(handle)) {
    if (timeoutMs != 0 && DriverClock::NowMs() >= deadline) break;
    // Waits in real 200 µs slices, which also frees the lock for command threads. The deadline is
    // checked on the driver clock, so at scale 1000 a 500 ms time-out passes in about 0.5 ms of
    // real time.
    changed_.wait_for(hold, std::chrono::microseconds(200));
    ok = TakeImage(data, length, transferred);
  }
  // The journal keeps the byte count but not the image bytes.
  Record(JournalEntry::Kind::ImageRead, pipe, transferred, nullptr, 0, ok);
  return ok;
}

bool SimScanner::ResetPipe(uint64_t handle, uint8_t pipe) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool ok = HandleValid(handle);
  // Only the reply pipe's queue is dropped; a reset of another pipe is only journaled.
  if (ok && pipe == 0x81) replies_.clear();
  Record(JournalEntry::Kind::PipeReset, pipe, 0, nullptr, 0, ok);
  return ok;
}

bool SimScanner::SetPipePolicy(uint64_t handle, uint8_t pipe, uint32_t policy, uint32_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool ok = HandleValid(handle);
  // Stored per pipe for any pipe, though only 0x86 reads it. The journal bytes are the policy
  // number in host byte order.
  if (ok && policy == kPipeTimeoutPolicy) pipeTimeouts_[pipe] = value;
  Record(JournalEntry::Kind::PipePolicy, pipe, value, reinterpret_cast<const uint8_t*>(&policy), sizeof policy, ok);
  return ok;
}

// This and the other per-address setters use operator[], which makes the address known to
// KnownAddress from then on.
void SimScanner::SetBusy(uint8_t address, int replies) {
  std::lock_guard<std::mutex> hold(lock_);
  controllers_[address].busy = replies;
}

void SimScanner::SetReplyStatus(uint8_t address, std::optional<uint8_t> status) {
  std::lock_guard<std::mutex> hold(lock_);
  controllers_[address].status = status;
}

void SimScanner::SetErrorReplies(uint8_t address, int replies, uint8_t status) {
  std::lock_guard<std::mutex> hold(lock_);
  controllers_[address].errors = replies;
  controllers_[address].errorStatus = status;
}

void SimScanner::TripMotorGuard() {
  std::lock_guard<std::mutex> hold(lock_);
  motor_ = 0;
  // The mode stays after the trip, so the stream resumes once a command runs the motor forward
  // again.
  imageTimeouts_ = ImageTimeouts::WhileMotorStill;
  changed_.notify_all();
}

void SimScanner::SetReplyKind(uint8_t address, std::optional<uint8_t> kind) {
  std::lock_guard<std::mutex> hold(lock_);
  controllers_[address].kind = kind;
}

void SimScanner::SetRepliesLost(bool lost) {
  std::lock_guard<std::mutex> hold(lock_);
  repliesLost_ = lost;
}

void SimScanner::SetImageTimeouts(ImageTimeouts timeouts) {
  std::lock_guard<std::mutex> hold(lock_);
  imageTimeouts_ = timeouts;
  changed_.notify_all();
}

void SimScanner::SetUnplugged(bool unplugged) {
  std::lock_guard<std::mutex> hold(lock_);
  // Ignored before the firmware starts.
  if (stage_ != Stage::FirmwareStarted) return;
  running_ = false;
  // Either way running_ drops, so existing running handles fail at once. Plugging back in (false)
  // lets the next presence check bring the scanner back with a new generation.
  pendingChecks_ = unplugged ? -1 : 0;
  changed_.notify_all();
}

void SimScanner::SetCommandWritesFail(bool fail) {
  std::lock_guard<std::mutex> hold(lock_);
  commandWritesFail_ = fail;
}

// This and the getters below return copies taken under the lock, so tests can read while driver
// threads run.
std::vector<JournalEntry> SimScanner::Journal() const {
  std::lock_guard<std::mutex> hold(lock_);
  return journal_;
}

std::vector<std::string> SimScanner::PacketLog() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> packets;
  for (const JournalEntry& entry : journal_) {
    // Failed packet writes are listed too, since they are journaled with their bytes.
    if (entry.kind == JournalEntry::Kind::Packet) packets.push_back(HexBytes(entry.bytes.data(), entry.bytes.size()));
  }
  return packets;
}

void SimScanner::ClearJournal() {
  std::lock_guard<std::mutex> hold(lock_);
  journal_.clear();
}

std::vector<uint8_t> SimScanner::Memory() const {
  std::lock_guard<std::mutex> hold(lock_);
  return memory_;
}

std::vector<bool> SimScanner::FirmwareWritten() const {
  std::lock_guard<std::mutex> hold(lock_);
  return firmwareWritten_;
}

std::vector<uint8_t> SimScanner::LoaderImage() const {
  std::lock_guard<std::mutex> hold(lock_);
  return loaderImage_;
}

std::string SimScanner::LoaderFault() const {
  std::lock_guard<std::mutex> hold(lock_);
  // While the loader exists its fault is read live; afterwards the one saved at firmware start is
  // returned, and it is empty before the loader ever ran.
  return loader_ ? loader_->Fault() : loaderFault_;
}

int SimScanner::WritesWhileRunning() const {
  std::lock_guard<std::mutex> hold(lock_);
  return writesWhileRunning_;
}

int SimScanner::CoreHolds() const {
  std::lock_guard<std::mutex> hold(lock_);
  return holds_;
}

int SimScanner::CoreReleases() const {
  std::lock_guard<std::mutex> hold(lock_);
  return releases_;
}

bool SimScanner::Running() const {
  std::lock_guard<std::mutex> hold(lock_);
  return running_;
}

bool SimScanner::LedsOn() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ledsOn_;
}

bool SimScanner::DxScan() const {
  std::lock_guard<std::mutex> hold(lock_);
  return dxScan_;
}

int32_t SimScanner::MotorDirection() const {
  std::lock_guard<std::mutex> hold(lock_);
  return motor_;
}

uint16_t SimScanner::MotorSpeed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return speed_;
}

uint16_t SimScanner::Register(uint8_t command, uint8_t index) const {
  std::lock_guard<std::mutex> hold(lock_);
  const auto it = registers_.find({command, index});
  // A register never written reads as 0.
  return it == registers_.end() ? 0 : it->second;
}

int SimScanner::Heartbeats() const {
  std::lock_guard<std::mutex> hold(lock_);
  return heartbeats_;
}

int64_t SimScanner::StreamBytesDelivered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return streamDelivered_;
}

int SimScanner::OpenHandles() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Only Close removes handles, so ones ended by re-enumeration or unplugging still count here.
  return static_cast<int>(handles_.size());
}

}  // namespace sim
