/*
 * Interprets 8051 code one instruction at a time. Step fetches an opcode through the bus and
 * decodes it in three passes: first the rows whose low nibble picks an operand, then AJMP/ACALL,
 * then a switch over single opcodes. Internal RAM, the SFRs and the flags live inside the core,
 * while instruction fetches, MOVC and MOVX go through Bus. Rn accesses always follow the register
 * bank that PSW currently selects. An opcode the core does not model leaves pc on it, and every
 * later Step then fails.
 */
#include "tests/scanner/sim/mcu8051.h"

namespace sim {

// The stack pointer starts at 7, as after an 8051 reset, so the first push lands at internal RAM
// address 8.
Mcu8051::Mcu8051(Bus& bus) : bus_(bus) { sfr_[kSp - 0x80] = 0x07; }

uint8_t Mcu8051::Code() { return bus_.Fetch(pc_++); }

// The bank is PSW bits 3-4; for example, PSW 0x18 selects bank 3, so R2 is iram_[26].
uint8_t& Mcu8051::Register(int n) { return iram_[static_cast<size_t>(((sfr_[kPsw - 0x80] >> 3) & 3) * 8 + n)]; }

uint8_t Mcu8051::Direct(uint8_t address) const { return address < 0x80 ? iram_[address] : sfr_[address - 0x80]; }

void Mcu8051::SetDirect(uint8_t address, uint8_t value) {
  (address < 0x80 ? iram_[address] : sfr_[address - 0x80]) = value;
}

bool Mcu8051::Bit(uint8_t address) const {
  // Bit addresses 0x00-0x7F lie in RAM bytes 0x20-0x2F, eight to a byte; higher ones keep their
  // top five bits as the SFR address. So bit 0x13 is byte 0x22 bit 3, and bit 0xE7 is ACC bit 7.
  const uint8_t byte = address < 0x80 ? static_cast<uint8_t>(0x20 + address / 8) : static_cast<uint8_t>(address & 0xF8);
  return (Direct(byte) >> (address & 7) & 1) != 0;
}

void Mcu8051::SetBit(uint8_t address, bool value) {
  const uint8_t byte = address < 0x80 ? static_cast<uint8_t>(0x20 + address / 8) : static_cast<uint8_t>(address & 0xF8);
  const uint8_t mask = static_cast<uint8_t>(1 << (address & 7));
  // Rewrites the whole byte, so the other seven bits keep their values.
  SetDirect(byte, static_cast<uint8_t>(value ? Direct(byte) | mask : Direct(byte) & ~mask));
}

uint16_t Mcu8051::Dptr() const { return static_cast<uint16_t>(sfr_[kDph - 0x80] << 8 | sfr_[kDpl - 0x80]); }

void Mcu8051::SetDptr(uint16_t value) {
  sfr_[kDph - 0x80] = static_cast<uint8_t>(value >> 8);
  sfr_[kDpl - 0x80] = static_cast<uint8_t>(value);
}

void Mcu8051::SetCarry(bool c) {
  uint8_t& psw = sfr_[kPsw - 0x80];
  // The carry is PSW bit 7; the other flags are left untouched.
  psw = static_cast<uint8_t>(c ? psw | 0x80 : psw & 0x7F);
}

void Mcu8051::Push(uint8_t value) {
  uint8_t& sp = sfr_[kSp - 0x80];
  // SP is incremented before the write, and Pop reads before decrementing. Both wrap within the
  // 256-byte RAM because SP is a uint8_t.
  iram_[++sp] = value;
}

uint8_t Mcu8051::Pop() {
  uint8_t& sp = sfr_[kSp - 0x80];
  return iram_[sp--];
}

uint8_t Mcu8051::Operand(uint8_t opcode) {
  const int low = opcode & 0x0F;
  if (low == 4) return Code();
  if (low == 5) return Direct(Code());
  // @R0/@R1 index iram_ directly rather than going through Direct, so indirect addresses 0x80-0xFF
  // reach upper RAM instead of the SFRs.
  if (low < 8) return iram_[Register(low & 1)];
  return Register(low - 8);
}

void Mcu8051::CompareAndJump(uint8_t left, uint8_t right) {
  // The offset is read before the comparison so that the jump counts from the end of the
  // instruction; the carry is set whether or not the jump is taken.
  const auto rel = static_cast<int8_t>(Code());
  SetCarry(left < right);
  if (left != right) Jump(rel);
}

void Mcu8051::Add(uint8_t value, bool withCarry) {
  const int carryIn = withCarry && Carry() ? 1 : 0;
  const int a = Acc();
  const int sum = a + value + carryIn;
  uint8_t& psw = sfr_[kPsw - 0x80];
  const bool auxiliary = ((a & 0x0F) + (value & 0x0F) + carryIn) > 0x0F;
  const bool overflow = ((a ^ sum) & (value ^ sum) & 0x80) != 0;
  // Mask 0xC4 clears CY (bit 7), AC (bit 6) and OV (bit 2) before setting them again. For example,
  // 0x7F + 0x01 gives 0x80 with AC and OV set and CY clear.
  psw = static_cast<uint8_t>((psw & ~0xC4) | (sum > 0xFF ? 0x80 : 0) | (auxiliary ? 0x40 : 0) | (overflow ? 0x04 : 0));
  Acc() = static_cast<uint8_t>(sum);
}

void Mcu8051::Subtract(uint8_t value) {
  const int borrowIn = Carry() ? 1 : 0;
  const int a = Acc();
  const int difference = a - value - borrowIn;
  uint8_t& psw = sfr_[kPsw - 0x80];
  // Carry acts as the borrow. For example, 0x10 - 0x01 with carry clear gives 0x0F with AC set and
  // CY and OV clear.
  const bool auxiliary = (a & 0x0F) < (value & 0x0F) + borrowIn;
  const bool overflow = ((a ^ value) & (a ^ difference) & 0x80) != 0;
  psw = static_cast<uint8_t>((psw & ~0xC4) | (difference < 0 ? 0x80 : 0) | (auxiliary ? 0x40 : 0) |
                             (overflow ? 0x04 : 0));
  Acc() = static_cast<uint8_t>(difference);
}

bool Mcu8051::Step() {
  if (unknown_) return false;
  // Counted up front, and undone at the end for an unmodeled opcode, so Instructions() counts only
  // executed instructions.
  ++instructions_;
  const uint16_t start = pc_;
  const uint8_t op = Code();
  const int low = op & 0x0F;
  // The rows whose low nibble picks the operand (4 #data, 5 direct, 6-7 @Ri, 8-F Rn).
  if (low >= 4) {
    // The rows are ADD, ADDC, ORL, ANL, XRL and SUBB; every other row falls through to the passes
    // below.
    switch (op & 0xF0) {
      case 0x20: Add(Operand(op), false); return true;
      case 0x30: Add(Operand(op), true); return true;
      case 0x40: Acc() = static_cast<uint8_t>(Acc() | Operand(op)); return true;
      case 0x50: Acc() = static_cast<uint8_t>(Acc() & Operand(op)); return true;
      case 0x60: Acc() = static_cast<uint8_t>(Acc() ^ Operand(op)); return true;
      case 0x90: Subtract(Operand(op)); return true;
      default: break;
    }
  }
  if (low >= 5) {
    // INC, DEC, MOV A,x, MOV x,A, MOV x,#data, CJNE x,#data, DJNZ, XCH, MOV Rn/@Ri,direct, MOV direct,Rn/@Ri:
    // x is direct (5), @Ri (6-7) or Rn (8-F).
    const auto target = [&]() -> uint8_t& {
      if (low < 8) return iram_[Register(low & 1)];
      return Register(low - 8);
    };
    const uint8_t row = op & 0xF0;
    if (low == 5) {
      switch (row) {
        case 0x00: {
          const uint8_t d = Code();
          SetDirect(d, static_cast<uint8_t>(Direct(d) + 1));
          return true;
        }
        case 0x10: {
          const uint8_t d = Code();
          SetDirect(d, static_cast<uint8_t>(Direct(d) - 1));
          return true;
        }
        case 0x70: {
          const uint8_t d = Code();
          SetDirect(d, Code());
          return true;
        }
        case 0x80: {
          // MOV direct,direct stores its source address before its destination, so the source is
          // read first.
          const uint8_t s = Code();
          const uint8_t d = Code();
          SetDirect(d, Direct(s));
          return true;
        }
        case 0xB0: {
          const uint8_t value = Direct(Code());
          CompareAndJump(Acc(), value);
          return true;
        }
        case 0xC0: {
          const uint8_t d = Code();
          const uint8_t t = Acc();
          Acc() = Direct(d);
          SetDirect(d, t);
          return true;
        }
        case 0xD0: {
          const uint8_t d = Code();
          // DJNZ direct: a count of 1 falls through, while a count of 0 wraps to 0xFF and jumps.
          const auto rel = static_cast<int8_t>(Code());
          SetDirect(d, static_cast<uint8_t>(Direct(d) - 1));
          if (Direct(d) != 0) Jump(rel);
          return true;
        }
        case 0xE0: Acc() = Direct(Code()); return true;
        case 0xF0: SetDirect(Code(), Acc()); return true;
        default: break;
      }
    } else {
      switch (row) {
        // INC and DEC on @Ri or Rn wrap at the byte boundary and change no flags.
        case 0x00: ++target(); return true;
        case 0x10: --target(); return true;
        case 0x70: {
          const uint8_t value = Code();
          target() = value;
          return true;
        }
        case 0x80: SetDirect(Code(), target()); return true;
        case 0xA0: {
          const uint8_t value = Direct(Code());
          target() = value;
          return true;
        }
        case 0xB0: {
          const uint8_t value = Code();
          CompareAndJump(target(), value);
          return true;
        }
        case 0xC0: {
          const uint8_t t = Acc();
          Acc() = target();
          target() = t;
          return true;
        }
        case 0xD0:
          // Only Rn has a DJNZ form; low nibbles 6-7 in this row are XCHD, which falls through and
          // stops the core.
          if (low >= 8) {
            const auto rel = static_cast<int8_t>(Code());
            if (--target() != 0) Jump(rel);
            return true;
          }
          break;  // XCHD
        case 0xE0: Acc() = target(); return true;
        case 0xF0: target() = Acc(); return true;
        default: break;
      }
    }
  }
  if (low == 1) {  // AJMP / ACALL within the 2 KiB page of the next instruction
    const uint8_t low8 = Code();
    // pc_ already points past both bytes, and opcode bits 7-5 supply address bits 10-8. For
    // example, 0x31 0x20 at 0x07FE gives pc_ 0x0800 and a target of 0x0920.
    const auto target = static_cast<uint16_t>((pc_ & 0xF800) | (op >> 5) << 8 | low8);
    // Bit 4 marks ACALL, which pushes the return address low byte first.
    if (op & 0x10) {
      Push(static_cast<uint8_t>(pc_));
      Push(static_cast<uint8_t>(pc_ >> 8));
    }
    pc_ = target;
    return true;
  }
  switch (op) {
    case 0x00: return true;
    case 0x02: {
      const uint8_t hi = Code();
      // The 16-bit address is stored high byte first.
      pc_ = static_cast<uint16_t>(hi << 8 | Code());
      return true;
    }
    case 0x12: {
      const uint8_t hi = Code();
      const uint8_t lo = Code();
      // The low byte is pushed first so that RET, which pops the high byte first, rebuilds the
      // return address.
      Push(static_cast<uint8_t>(pc_));
      Push(static_cast<uint8_t>(pc_ >> 8));
      pc_ = static_cast<uint16_t>(hi << 8 | lo);
      return true;
    }
    case 0x22:
    // RETI behaves like RET because interrupts are not modeled.
    case 0x32: {
      const uint8_t hi = Pop();
      pc_ = static_cast<uint16_t>(hi << 8 | Pop());
      return true;
    }
    // RR and RL rotate within A; RRC and RLC below rotate through the carry.
    case 0x03: Acc() = static_cast<uint8_t>(Acc() >> 1 | Acc() << 7); return true;
    case 0x23: Acc() = static_cast<uint8_t>(Acc() << 1 | Acc() >> 7); return true;
    case 0x13: {
      const bool c = Acc() & 1;
      Acc() = static_cast<uint8_t>(Acc() >> 1 | (Carry() ? 0x80 : 0));
      SetCarry(c);
      return true;
    }
    case 0x33: {
      const bool c = Acc() & 0x80;
      Acc() = static_cast<uint8_t>(Acc() << 1 | (Carry() ? 1 : 0));
      SetCarry(c);
      return true;
    }
    case 0x04: ++Acc(); return true;
    case 0x14: --Acc(); return true;
    case 0x10:
    case 0x20:
    case 0x30: {
      const uint8_t bit = Code();
      const auto rel = static_cast<int8_t>(Code());
      const bool set = Bit(bit);
      if (op == 0x10 && set) SetBit(bit, false);
      // JBC (0x10) and JB (0x20) jump when the bit is set, and JBC also clears it; JNB (0x30)
      // jumps when the bit is clear.
      if ((op == 0x30) != set) Jump(rel);
      return true;
    }
    case 0x40:
    case 0x50:
    case 0x60:
    case 0x70:
    case 0x80: {
      const auto rel = static_cast<int8_t>(Code());
      // JC, JNC, JZ and JNZ test their condition; SJMP (0x80) always jumps.
      const bool jump = op == 0x40   ? Carry()
                        : op == 0x50 ? !Carry()
                        : op == 0x60 ? Acc() == 0
                        : op == 0x70 ? Acc() != 0
                                     : true;
      if (jump) Jump(rel);
      return true;
    }
    case 0x42: {
      const uint8_t d = Code();
      SetDirect(d, static_cast<uint8_t>(Direct(d) | Acc()));
      return true;
    }
    case 0x43: {
      const uint8_t d = Code();
      SetDirect(d, static_cast<uint8_t>(Direct(d) | Code()));
      return true;
    }
    case 0x52: {
      const uint8_t d = Code();
      SetDirect(d, static_cast<uint8_t>(Direct(d) & Acc()));
      return true;
    }
    case 0x53: {
      const uint8_t d = Code();
      SetDirect(d, static_cast<uint8_t>(Direct(d) & Code()));
      return true;
    }
    case 0x62: {
      const uint8_t d = Code();
      SetDirect(d, static_cast<uint8_t>(Direct(d) ^ Acc()));
      return true;
    }
    case 0x63: {
      const uint8_t d = Code();
      SetDirect(d, static_cast<uint8_t>(Direct(d) ^ Code()));
      return true;
    }
    case 0x72: SetCarry(Carry() || Bit(Code())); return true;
    case 0x82: SetCarry(Carry() && Bit(Code())); return true;
    // The slash forms use the complement of the bit: ORL C,/bit and ANL C,/bit.
    case 0xA0: SetCarry(Carry() || !Bit(Code())); return true;
    case 0xB0: SetCarry(Carry() && !Bit(Code())); return true;
    // JMP @A+DPTR jumps without touching any flag.
    case 0x73: pc_ = static_cast<uint16_t>(Dptr() + Acc()); return true;
    case 0x74: Acc() = Code(); return true;
    // The offset counts from pc_ after the opcode byte.
    case 0x83: Acc() = bus_.Fetch(static_cast<uint16_t>(pc_ + Acc())); return true;
    case 0x93: Acc() = bus_.Fetch(static_cast<uint16_t>(Dptr() + Acc())); return true;
    case 0x90: {
      const uint8_t hi = Code();
      SetDptr(static_cast<uint16_t>(hi << 8 | Code()));
      return true;
    }
    case 0x92: SetBit(Code(), Carry()); return true;
    case 0xA2: SetCarry(Bit(Code())); return true;
    case 0xA3: SetDptr(static_cast<uint16_t>(Dptr() + 1)); return true;
    case 0xB2: {
      const uint8_t bit = Code();
      SetBit(bit, !Bit(bit));
      return true;
    }
    case 0xB3: SetCarry(!Carry()); return true;
    case 0xB4: {
      const uint8_t value = Code();
      CompareAndJump(Acc(), value);
      return true;
    }
    case 0xC0: Push(Direct(Code())); return true;
    case 0xD0: SetDirect(Code(), Pop()); return true;
    case 0xC2: SetBit(Code(), false); return true;
    case 0xD2: SetBit(Code(), true); return true;
    case 0xC3: SetCarry(false); return true;
    case 0xD3: SetCarry(true); return true;
    case 0xC4: Acc() = static_cast<uint8_t>(Acc() << 4 | Acc() >> 4); return true;
    // MOVX reaches external memory only through DPTR, and the bus decides what sits at each
    // address.
    case 0xE0: Acc() = bus_.Read(Dptr()); return true;
    case 0xF0: bus_.Write(Dptr(), Acc()); return true;
    case 0xE4: Acc() = 0; return true;
    case 0xF4: Acc() = static_cast<uint8_t>(~Acc()); return true;
    default: break;
  }
  unknown_ = op;
  // Rewinds pc so that Pc() reports where the unmodeled opcode sits; Step returns false from then
  // on.
  pc_ = start;
  --instructions_;
  return false;
}

}  // namespace sim
