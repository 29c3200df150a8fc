// The EZ-USB controller around the 8051 core while the second-stage loader runs: the endpoint-0 registers of an
// AN2131 or an FX2 (SETUP data, the SETUP flag, the control/status register, the OUT and IN buffers and counts) and
// the I2C master with the boot EEPROM behind it. Vendor requests reach the loader's code the way the chip hands
// them over, and the code's answer (acknowledge, stall or nothing) decides the transfer. Addresses outside the
// chip's register window are plain memory (internal RAM, external memory); the other chip's window holds nothing.
// Not thread-safe: the simulated scanner drives it under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/scanner/sim/mcu8051.h"

namespace sim {

enum class Chip { Fx2, An2131 };

class EzUsbChip : public Mcu8051::Bus {
 public:
  // `memory` (64 KiB) and `written` belong to the caller and outlive this object; code writes to memory mark
  // `written`. `eepromAnswers` false: no device acknowledges at the EEPROM's I2C address.
  EzUsbChip(Chip chip, std::vector<uint8_t>& memory, std::vector<bool>& written, std::array<uint8_t, 8> eeprom,
            bool eepromAnswers);

  // Starts the core at address 0 and runs it until it polls for a request; false when it never does.
  bool Start();
  // One vendor request (bmRequestType bit 7: IN). True when the code acknowledged it after taking all `length`
  // OUT bytes or sending IN data (then in `in`); false when it stalled, never answered, or the core stopped.
  bool Request(uint8_t requestType, uint8_t request, uint16_t value, const uint8_t* out, uint32_t length,
               std::vector<uint8_t>* in);
  // Why the core stopped answering; empty while it answers.
  const std::string& Fault() const { return fault_; }

  uint8_t Fetch(uint16_t address) override;
  uint8_t Read(uint16_t address) override;
  void Write(uint16_t address, uint8_t value) override;

 private:
  struct Layout {
    uint16_t windowFirst, windowLast;  // the register window
    uint16_t usbIrq, ep0Cs, outCount, inCount, setupData, outBuffer, inBuffer, i2cControl, i2cData;
    uint8_t handshakeBit;  // written to EP0CS: the status stage may end (acknowledge)
  };
  static const Layout& LayoutOf(Chip chip);
  enum class Outcome { None, Acknowledged, Stalled };

  // Runs until `done` holds; false (and the fault set) when the instruction budget ran out or the core stopped.
  template <typename Done>
  bool RunUntil(Done done, const char* waitingFor);
  bool InWindow(const Layout& layout, uint16_t address) const {
    return address >= layout.windowFirst && address <= layout.windowLast;
  }

  const Layout& layout_;
  const Layout& absent_;  // the other chip's window
  std::vector<uint8_t>& memory_;
  std::vector<bool>& written_;
  const std::array<uint8_t, 8> eeprom_;
  const bool eepromAnswers_;
  Mcu8051 core_;
  std::map<uint16_t, uint8_t> registers_;
  std::string fault_;

  // The request in progress.
  std::array<uint8_t, 8> setup_{};
  bool setupFlag_ = false;
  bool pending_ = false;
  Outcome outcome_ = Outcome::None;
  const uint8_t* out_ = nullptr;
  uint32_t outLength_ = 0;
  uint32_t outTaken_ = 0;
  uint8_t outPacket_ = 0;
  std::vector<uint8_t> in_;
  bool inSent_ = false;
  int idlePolls_ = 0;  // reads of the SETUP flag while no request waits

  // The I2C master: after a START the next data byte is an address; a write sets the EEPROM's pointer.
  bool expectAddress_ = false;
  bool acknowledged_ = false;
  bool reading_ = false;
  uint16_t pointer_ = 0;
  uint8_t readLatch_ = 0;
};

}  // namespace sim
