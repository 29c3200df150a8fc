// An 8051 core that runs the controller's own code in the boot tests: the instruction set without interrupts,
// timers, serial port, MUL, DIV, DA, XCHD, the @Ri forms of MOVX and the parity flag (none of which the loader
// uses; an opcode left out stops the core). Code and external data share one address space, as on the EZ-USB
// chips; the bus decides what each external address is.
// Not thread-safe: the simulated scanner drives it under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace sim {

class Mcu8051 {
 public:
  class Bus {
   public:
    virtual ~Bus() = default;
    virtual uint8_t Fetch(uint16_t address) = 0;  // code (MOVC and instruction fetch)
    virtual uint8_t Read(uint16_t address) = 0;   // MOVX reads
    virtual void Write(uint16_t address, uint8_t value) = 0;
  };

  explicit Mcu8051(Bus& bus);

  // Runs one instruction; false once the core met an opcode it does not model (it then stays stopped).
  bool Step();
  std::optional<uint8_t> UnknownOpcode() const { return unknown_; }
  uint16_t Pc() const { return pc_; }
  uint64_t Instructions() const { return instructions_; }

 private:
  static constexpr uint8_t kSp = 0x81, kDpl = 0x82, kDph = 0x83, kPsw = 0xD0, kAcc = 0xE0, kB = 0xF0;

  uint8_t Code();            // the byte at pc, pc advanced
  uint8_t& Register(int n);  // R0..R7 of the selected bank
  uint8_t Direct(uint8_t address) const;
  void SetDirect(uint8_t address, uint8_t value);
  bool Bit(uint8_t address) const;
  void SetBit(uint8_t address, bool value);
  uint16_t Dptr() const;
  void SetDptr(uint16_t value);
  bool Carry() const { return (sfr_[kPsw - 0x80] & 0x80) != 0; }
  void SetCarry(bool c);
  void Push(uint8_t value);
  uint8_t Pop();
  void Jump(int8_t offset) { pc_ = static_cast<uint16_t>(pc_ + offset); }
  // The source operand of the arithmetic and logic rows (low nibble 4: #data, 5: direct, 6-7: @Ri, 8-F: Rn).
  uint8_t Operand(uint8_t opcode);
  // CJNE: reads the offset, sets the carry when left < right, jumps when they differ.
  void CompareAndJump(uint8_t left, uint8_t right);
  void Add(uint8_t value, bool withCarry);
  void Subtract(uint8_t value);
  uint8_t& Acc() { return sfr_[kAcc - 0x80]; }

  Bus& bus_;
  std::array<uint8_t, 256> iram_{};  // internal RAM; 0x80-0xFF only by @Ri and the stack
  std::array<uint8_t, 128> sfr_{};
  uint16_t pc_ = 0;
  uint64_t instructions_ = 0;
  std::optional<uint8_t> unknown_;
};

}  // namespace sim
