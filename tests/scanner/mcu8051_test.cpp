// The 8051 core that runs the loader in the boot tests, against programs that as31 assembles at test time (an
// encoder independent of the core's decoder). Each program stores its results with `acall put`; the expected bytes
// were worked out by hand from the instruction set's definition.
#include "tests/scanner/sim/mcu8051.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "scanner/intel_hex_parser.h"
#include "tests/scanner/test_support.h"

namespace {

// put stores A at 0x10 in DPH and the counter in 0x7E in DPL, so results land one after another
// from here, with room for up to 256 of them.
constexpr uint16_t kResults = 0x1000;
// Every program ends by writing A here through movx.
constexpr uint16_t kHalt = 0xFFFF;

// Plain memory; a write to kHalt ends the run.
class FlatBus : public sim::Mcu8051::Bus {
 public:
  // Fetch and Read share one 64 KiB array, so movc reads the assembled tables and movx reads and
  // writes the same memory the program was loaded into.
  uint8_t Fetch(uint16_t address) override { return memory[address]; }
  uint8_t Read(uint16_t address) override { return memory[address]; }
  void Write(uint16_t address, uint8_t value) override {
    // The halting write is still stored like any other write.
    if (address == kHalt) halted = true;
    memory[address] = value;
  }
  std::vector<uint8_t> memory = std::vector<uint8_t>(65536, 0);
  bool halted = false;
};

struct ProgramCase {
  const char* name;
  const char* body;    // ends by falling through to the halt
  const char* tables;  // data after the code
  std::vector<uint8_t> results;
};

// The prologue sets SP (0x81) to 0x60 and clears the result counter in 0x7E. put saves and
// restores DPL and DPH (0x82, 0x83), so a body that uses dptr keeps it across calls. The body is
// placed at 0x100, above put. After the halting write the core spins in hang instead of running
// into the tables.
std::string Program(const ProgramCase& c) {
  std::ostringstream text;
  text << "        .org    0\n"
          "        mov     0x81, #0x60\n"
          "        mov     0x7E, #0\n"
          "        ljmp    body\n"
          "put:    push    0x82\n"
          "        push    0x83\n"
          "        mov     0x82, 0x7E\n"
          "        mov     0x83, #0x10\n"
          "        movx    @dptr, a\n"
          "        inc     0x7E\n"
          "        pop     0x83\n"
          "        pop     0x82\n"
          "        ret\n"
          "        .org    0x100\n"
          "body:\n"
       << c.body
       << "        mov     dptr, #0xFFFF\n"
          "        movx    @dptr, a\n"
          "hang:   sjmp    hang\n"
       << c.tables << "        .end\n";
  return text.str();
}

class Mcu8051Programs : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(Mcu8051Programs, GiveTheResultsTheInstructionSetDefines) {
  const char* as31 = std::getenv("AS31");
  if (as31 == nullptr) GTEST_SKIP() << "AS31 is not set";
  capture_test::TempFolder folder;
  const std::string source = folder.File("program.asm");
  const std::string hex = folder.File("program.hex");
  std::ofstream(source) << Program(GetParam());
  // as31 writes Intel HEX, which is then loaded through the parser under test.
  const std::string output = capture_test::CommandOutput(std::string(as31) + " -Fhex -O" + hex + " " + source);
  ASSERT_EQ(output.find("(exit status"), std::string::npos) << output;
  std::ifstream file(hex);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  FlatBus bus;
  for (const HexRecord& record : IntelHexParser::Parse(text)) {
    // Masking keeps any address inside the 64 KiB array.
    for (size_t i = 0; i < record.Data.size(); ++i) bus.memory[(record.Address + i) & 0xFFFF] = record.Data[i];
  }
  sim::Mcu8051 core(bus);
  while (!bus.halted && core.Instructions() < 100000) ASSERT_TRUE(core.Step()) << "pc " << core.Pc();
  ASSERT_TRUE(bus.halted);
  const std::vector<uint8_t>& expected = GetParam().results;
  // Only as many bytes as the case expects are compared, starting at kResults.
  EXPECT_EQ(std::vector<uint8_t>(bus.memory.begin() + kResults, bus.memory.begin() + kResults + expected.size()),
            expected);
}

// The expected bytes follow from the 8051 flag rules. 0xFF + 0x01 gives 0x00 with CY and AC set,
// and masking PSW with 0xC4 keeps CY, AC and OV but drops parity, so 0xC0. 0x7F + 0x01 sets OV and
// AC, so 0x44. SUBB 0x80 - 0x01 - carry gives 0x7E with AC and OV set. CJNE sets CY only when the
// first operand is smaller. Ten DJNZ passes add 10 down to 1, which is 55 = 0x37. SP reads back as
// 0x60 once every call has returned.
INSTANTIATE_TEST_SUITE_P(
    Instructions, Mcu8051Programs,
    ::testing::Values(
        ProgramCase{"AddWithCarryAndOverflow",
                    "        mov a, #0xFF\n        add a, #0x01\n        acall put\n"
                    "        mov a, 0xD0\n        anl a, #0xC4\n        acall put\n"
                    "        mov a, #0x7F\n        add a, #0x01\n        acall put\n"
                    "        mov a, 0xD0\n        anl a, #0xC4\n        acall put\n"
                    "        setb c\n        mov a, #0x10\n        addc a, #0x20\n        acall put\n",
                    "", {0x00, 0xC0, 0x80, 0x44, 0x31}},
        ProgramCase{"SubtractAndCompare",
                    "        clr c\n        mov a, #0x10\n        subb a, #0x20\n        acall put\n"
                    "        mov a, 0xD0\n        anl a, #0xC4\n        acall put\n"
                    "        setb c\n        mov a, #0x80\n        subb a, #0x01\n        acall put\n"
                    "        mov a, 0xD0\n        anl a, #0xC4\n        acall put\n"
                    "        mov a, #5\n        cjne a, #9, cmp1\n"
                    "cmp1:   mov a, 0xD0\n        anl a, #0x80\n        acall put\n"
                    "        mov r3, #9\n        cjne r3, #5, cmp2\n"
                    "cmp2:   clr a\n        addc a, #0\n        acall put\n",
                    "", {0xF0, 0x80, 0x7E, 0x44, 0x80, 0x00}},
        ProgramCase{"LoopsCallsAndTheStack",
                    "        clr a\n        mov r2, #10\n"
                    "loop1:  add a, r2\n        djnz r2, loop1\n        acall put\n"
                    "        mov 0x30, #3\n        clr a\n"
                    "loop2:  inc a\n        djnz 0x30, loop2\n        acall put\n"
                    "        mov a, #0x42\n        push 0xE0\n        clr a\n        pop 0xF0\n        mov a, 0xF0\n"
                    "        acall put\n"
                    "        lcall sub\n        acall put\n"
                    "        mov a, 0x81\n        acall put\n"
                    "        ljmp done\n"
                    "sub:    mov a, #0x99\n        ret\n"
                    "done:\n",
                    "", {0x37, 0x03, 0x42, 0x99, 0x60}},
        ProgramCase{"BitsAndRotations",
                    "        mov 0x20, #0\n        setb 0x03\n        mov a, 0x20\n        acall put\n"
                    "        mov a, #0x81\n        jb ACC.7, b1\n        clr a\n"
                    "b1:     jnb ACC.1, b2\n        clr a\n"
                    "b2:     acall put\n"
                    "        mov c, ACC.0\n        clr a\n        rlc a\n        acall put\n"
                    "        mov a, #0x81\n        rr a\n        acall put\n"
                    "        mov a, #0x81\n        rl a\n        acall put\n"
                    "        setb c\n        mov a, #0x02\n        rrc a\n        acall put\n"
                    "        mov a, #0x3C\n        swap a\n        acall put\n"
                    "        cpl a\n        acall put\n"
                    "        mov 0x21, #0xFF\n        clr 0x08\n        cpl 0x0F\n        mov a, 0x21\n"
                    "        acall put\n"
                    "        jbc 0x09, b3\n        clr a\n"
                    "b3:     mov a, 0x21\n        acall put\n",
                    "", {0x08, 0x81, 0x01, 0xC0, 0x03, 0x81, 0xC3, 0x3C, 0x7E, 0x7C}},
        ProgramCase{"IndirectTablesBanksAndLogic",
                    "        mov r0, #0x40\n        mov @r0, #0x11\n        mov 0x41, #0x22\n"
                    "        inc r0\n        mov a, @r0\n        acall put\n"
                    "        dec r0\n        mov a, @r0\n        acall put\n"
                    "        mov dptr, #table\n        mov a, #2\n        movc a, @a+dptr\n        acall put\n"
                    "        mov a, #0xF0\n        anl a, #0x3C\n        orl a, #0x01\n        xrl a, #0xFF\n"
                    "        acall put\n"
                    "        mov 0x50, #0x0F\n        mov a, #0xAA\n        xch a, 0x50\n        acall put\n"
                    "        mov a, 0x50\n        acall put\n"
                    "        mov 0xD0, #0x08\n        mov r0, #0x77\n        mov 0xD0, #0\n        mov a, 0x08\n"
                    "        acall put\n"
                    "        mov 0x51, #0x0F\n        mov a, #0xF0\n        orl 0x51, a\n        anl 0x51, #0x3C\n"
                    "        xrl 0x51, #0x01\n        mov a, 0x51\n        acall put\n"
                    "        mov dptr, #0x2000\n        mov a, #0x5A\n        movx @dptr, a\n        clr a\n"
                    "        movx a, @dptr\n        acall put\n",
                    "table:  .db 0x11, 0x22, 0x33\n", {0x22, 0x11, 0x33, 0xCE, 0x0F, 0xAA, 0x77, 0x3D, 0x5A}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
