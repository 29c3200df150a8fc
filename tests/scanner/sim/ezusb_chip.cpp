#include "tests/scanner/sim/ezusb_chip.h"

#include <algorithm>

namespace sim {

namespace {

// Instructions the code may take to answer one request (the EEPROM read takes a few hundred); far beyond what any
// answer needs, so running out means the code waits for something this chip never does.
constexpr uint64_t kInstructionBudget = 200000;
constexpr uint8_t kEepromAddress = 0x51;
constexpr uint32_t kPacketBytes = 64;
constexpr uint8_t kStallBit = 0x01;
constexpr uint8_t kI2cStart = 0x80, kI2cStop = 0x40, kI2cAck = 0x02, kI2cDone = 0x01;

}  // namespace

const EzUsbChip::Layout& EzUsbChip::LayoutOf(Chip chip) {
  // FX2: registers from 0xE600 up, one EP0 buffer and byte count for both directions; HSNAK is EP0CS bit 7.
  static const Layout kFx2{0xE600, 0xE7FF, 0xE65D, 0xE6A0, 0xE68B, 0xE68B,
                           0xE6B8, 0xE740, 0xE740, 0xE678, 0xE679, 0x80};
  // AN2131: registers from 0x7B40 up, separate OUT and IN buffers and counts; HSNAK is EP0CS bit 1.
  static const Layout kAn2131{0x7B40, 0x7FFF, 0x7FAB, 0x7FB4, 0x7FC5, 0x7FB5,
                              0x7FE8, 0x7EC0, 0x7F00, 0x7FA5, 0x7FA6, 0x02};
  return chip == Chip::Fx2 ? kFx2 : kAn2131;
}

EzUsbChip::EzUsbChip(Chip chip, std::vector<uint8_t>& memory, std::vector<bool>& written, std::array<uint8_t, 8> eeprom,
                     bool eepromAnswers)
    : layout_(LayoutOf(chip)),
      absent_(LayoutOf(chip == Chip::Fx2 ? Chip::An2131 : Chip::Fx2)),
      memory_(memory),
      written_(written),
      eeprom_(eeprom),
      eepromAnswers_(eepromAnswers),
      core_(*this) {}

template <typename Done>
bool EzUsbChip::RunUntil(Done done, const char* waitingFor) {
  if (!fault_.empty()) return false;
  const uint64_t limit = core_.Instructions() + kInstructionBudget;
  while (!done()) {
    if (!core_.Step()) {
      fault_ = "unknown opcode " + std::to_string(*core_.UnknownOpcode()) + " at " + std::to_string(core_.Pc());
      return false;
    }
    if (core_.Instructions() >= limit) {
      fault_ =
          std::string("no ") + waitingFor + " within the instruction budget (pc " + std::to_string(core_.Pc()) + ")";
      return false;
    }
  }
  return true;
}

bool EzUsbChip::Start() {
  idlePolls_ = 0;
  return RunUntil([&] { return idlePolls_ >= 2; }, "poll for a request");
}

bool EzUsbChip::Request(uint8_t requestType, uint8_t request, uint16_t value, const uint8_t* out, uint32_t length,
                        std::vector<uint8_t>* in) {
  if (!fault_.empty()) return false;
  setup_ = {requestType, request, static_cast<uint8_t>(value),  static_cast<uint8_t>(value >> 8),
            0,           0,       static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
  const bool isIn = (requestType & 0x80) != 0;
  setupFlag_ = true;
  pending_ = true;
  outcome_ = Outcome::None;
  out_ = isIn ? nullptr : out;
  outLength_ = isIn ? 0 : length;
  outTaken_ = 0;
  in_.clear();
  inSent_ = false;
  const bool answered = RunUntil([&] { return outcome_ != Outcome::None; }, "answer");
  pending_ = false;
  if (!answered) return false;
  // Back in the poll loop before the next request, as the host's next SETUP would find it.
  idlePolls_ = 0;
  if (!RunUntil([&] { return idlePolls_ >= 1; }, "poll after the answer")) return false;
  if (outcome_ != Outcome::Acknowledged) return false;
  if (isIn) {
    if (!inSent_) return false;  // acknowledged without a data stage: the host's read times out
    if (in != nullptr) *in = in_;
    return true;
  }
  return outTaken_ == outLength_;
}

uint8_t EzUsbChip::Fetch(uint16_t address) { return memory_[address]; }

uint8_t EzUsbChip::Read(uint16_t address) {
  if (InWindow(absent_, address)) return 0xFF;  // nothing answers there on this chip
  if (!InWindow(layout_, address)) return memory_[address];
  if (address == layout_.usbIrq) {
    if (!setupFlag_) ++idlePolls_;
    return setupFlag_ ? 1 : 0;
  }
  if (address == layout_.ep0Cs) return pending_ && outcome_ == Outcome::None ? layout_.handshakeBit : 0;
  if (address >= layout_.setupData && address < layout_.setupData + 8) return setup_[address - layout_.setupData];
  if (address == layout_.outCount && (setup_[0] & 0x80) == 0) return outPacket_;
  if (address == layout_.i2cControl) {
    // STOP completes at once; DONE is up after every byte.
    return static_cast<uint8_t>(kI2cDone | (acknowledged_ ? kI2cAck : 0));
  }
  if (address == layout_.i2cData) {
    // Reading the data register hands over the last byte received and clocks in the next one.
    const uint8_t value = readLatch_;
    if (reading_ && acknowledged_) readLatch_ = eeprom_[pointer_++ % eeprom_.size()];
    return value;
  }
  const auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}

void EzUsbChip::Write(uint16_t address, uint8_t value) {
  if (InWindow(absent_, address)) return;
  if (!InWindow(layout_, address)) {
    memory_[address] = value;
    written_[address] = true;
    return;
  }
  const bool isIn = (setup_[0] & 0x80) != 0;
  if (address == layout_.usbIrq) {
    if (value & 1) setupFlag_ = false;
  } else if (address == layout_.ep0Cs) {
    if (!pending_ || outcome_ != Outcome::None) return;
    if (value & layout_.handshakeBit)
      outcome_ = Outcome::Acknowledged;
    else if (value & kStallBit)
      outcome_ = Outcome::Stalled;
  } else if (address == layout_.outCount && !isIn) {
    // Arming the endpoint: the host's next data packet lands in the OUT buffer at once.
    outPacket_ = 0;
    if (!pending_) return;
    const uint32_t packet = std::min(kPacketBytes, outLength_ - outTaken_);
    for (uint32_t i = 0; i < packet; ++i)
      registers_[static_cast<uint16_t>(layout_.outBuffer + i)] = out_[outTaken_ + i];
    outTaken_ += packet;
    outPacket_ = static_cast<uint8_t>(packet);
  } else if (address == layout_.inCount && isIn) {
    if (!pending_) return;
    for (uint32_t i = 0; i < std::min<uint32_t>(value, kPacketBytes); ++i) {
      const auto it = registers_.find(static_cast<uint16_t>(layout_.inBuffer + i));
      in_.push_back(it == registers_.end() ? 0 : it->second);
    }
    inSent_ = true;
  } else if (address == layout_.i2cControl) {
    if (value & kI2cStart) expectAddress_ = true;
    if (value & kI2cStop) {
      expectAddress_ = false;
      reading_ = false;
    }
  } else if (address == layout_.i2cData) {
    if (expectAddress_) {
      expectAddress_ = false;
      acknowledged_ = eepromAnswers_ && (value >> 1) == kEepromAddress;
      reading_ = (value & 1) != 0;
      readLatch_ = value;  // a read starts with a dummy read of the data register
    } else if (!reading_ && acknowledged_) {
      pointer_ = static_cast<uint16_t>(pointer_ << 8 | value);  // two address bytes, high first
    }
  } else {
    registers_[address] = value;
  }
}

}  // namespace sim
