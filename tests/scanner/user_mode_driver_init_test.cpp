// Initialize on a simulated scanner: the log, the controllers' command script byte for byte, and each way it can
// fail.
#include <gtest/gtest.h>

#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/sim_rig.h"

namespace {

// The packets of a clean initialisation of controllers at `picm`/`picl`, as the command tables give them; the
// controller discovery's probes are `probes` (those before the answering one answer nothing).
std::vector<std::string> InitScript(const std::vector<std::string>& probes, const std::string& picm,
                                    const std::string& picl) {
  // Builds the hex text of one packet. With no payload it is "04 03 addr 00 code". Otherwise the
  // payload's byte count comes from its text as (chars + 1) / 3. For example, "E8 FF 18 00" has 11
  // chars, so 4 bytes, giving the head "02 07" and the count "04".
  const auto command = [](const std::string& address, const std::string& code, const std::string& payload = "") {
    if (payload.empty()) return "04 03 " + address + " 00 " + code;
    const size_t length = (payload.size() + 1) / 3;
    char head[32];
    // %02zX prints the size_t in upper-case hex, the same form as the packet log's texts.
    std::snprintf(head, sizeof head, "02 %02zX ", length + 3);
    char count[32];
    std::snprintf(count, sizeof count, " %02zX ", length);
    return head + address + count + code + " " + payload;
  };
  // A register write to the main controller: the register block code (82 or 84), the register
  // index, then a two-byte value with the low byte first.
  const auto reg = [&](const std::string& cmd, const std::string& index, const std::string& value) {
    return command(picm, cmd, index + " " + value);
  };
  std::vector<std::string> script = {
      command("10", "85"),        // [2-3] host reset
      command("10", "8F", "00"),  //       config
      command("28", "02"),        // [5] probe
  };
  // The probes go out in the order given; every probe before the last goes unanswered.
  for (const std::string& probe : probes) script.push_back(command(probe, "02"));  // [6] discovery
  // The rest of the script uses `picm` and `picl`, so it follows whichever pair discovery picked.
  const std::vector<std::string> rest = {
      "01 03 10 02 03", command(picm, "02"), command(picm, "97", "01"), command(picl, "03", "01"),  // [8-12]
      "01 03 " + picl + " 0C 02", command(picm, "03", "01"), "01 03 " + picm + " 0C 02",
      command("10", "84", "02"), command(picl, "8A"),                                              // [13]
      command(picl, "D0", "00"), command(picl, "D1", "01"),                                        // [14]
      command(picm, "02"), command(picl, "02"),                                                    // [15]
      command(picl, "8F", "E8 FF 18 00"), command(picl, "8C", "E0 FF 20 00"),                      // [16-19]
      command(picl, "8B", "F0 00 20 03"), command(picl, "8D", "A0 00 70 03"), command(picl, "87", "00 00"),
      command(picl, "80", "01"), command(picl, "82", "00 00 00 00 00 00 00 00 00 00 97 09"),
      command(picl, "80", "00"), command(picl, "89", "00"),
      reg("82", "06", "FD 0F"), reg("82", "00", "60 00"), reg("82", "0B", "00 00"),               // [20]
      reg("82", "04", "3E 00"), reg("82", "05", "0E 08"), reg("82", "01", "00 00"), reg("82", "02", "00 00"),
      reg("82", "03", "00 00"), reg("82", "0A", "00 04"),
      reg("84", "00", "78 00"), reg("84", "01", "80 00"), command(picm, "A2"),                      // [21-22]
      command(picm, "D2", "01"), command(picm, "D2", "00"),                                        // [23]
      reg("82", "09", "17 00"),                                                                    // LED level
  };
  script.insert(script.end(), rest.begin(), rest.end());
  return script;
}

// The driver's expected lines in order, with the WinUSB layer's lines left out by DriverLines.
const std::vector<std::string> kInitLog = {
    "  [1] Found F135 directly (firmware already loaded)",
    "  [2-3] Host Reset + Config...",
    "  [5] Probing 0x28...",
    "  [6] MCU Discovery...",
    "      PICM=0x24, PICL=0x20",
    "  [7] EEPROM (skipped -- Phase 10)",
    "  [8-12] FW versions + EnterApp...",
    "  [13] Post-init...",
    "  [14] LED/sensor enable...",
    "  [15] Verify ready...",
    "  [16-19] PICL config + LED init...",
    "  [20] CCD gain/offset...",
    "  [21-22] Digital pots + StopFilm...",
    "  [23] LED warmup (3s)...",
    "  Init OK (PICM=0x24 PICL=0x20)",
};

// Keeps every line except those starting with "  [WINUSB]"; rfind(..., 0) == 0 is a prefix test.
std::vector<std::string> DriverLines(const TestSupport::ConsoleCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    if (line.rfind("  [WINUSB]", 0) != 0) lines.push_back(line);
  }
  return lines;
}

TEST(UserModeDriverInit, LogsEveryStepAndSendsTheScriptByteForByte) {
  sim::SimRig rig(sim::Options{});
  UserModeDriver driver;
  EXPECT_TRUE(driver.Initialize(nullptr));
  EXPECT_TRUE(driver.Connected());
  EXPECT_EQ(DriverLines(rig.capture), kInitLog);
  // The default pair is 0x24/0x20, so discovery sends 0x44 and 0x46 before 0x24 answers.
  EXPECT_EQ(rig.scanner.PacketLog(), InitScript({"44", "46", "24"}, "24", "20"));
  // Pipes 0x01 and 0x81 are reset right after the open, before any command.
  const std::vector<sim::JournalEntry> journal = rig.scanner.Journal();
  // Only the resets before the first packet count, which shows they come before any command.
  std::vector<uint8_t> resets;
  for (const sim::JournalEntry& e : journal) {
    if (e.kind == sim::JournalEntry::Kind::PipeReset) resets.push_back(e.code);
    if (e.kind == sim::JournalEntry::Kind::Packet) break;
  }
  EXPECT_EQ(resets, (std::vector<uint8_t>{0x01, 0x81}));
  EXPECT_FALSE(rig.scanner.LedsOn());
  // 0x080E is the "0E 08" written to register 5 in step 20, read low byte first. Register 9 holds
  // 0x0017 from the script's final LED-level write.
  EXPECT_EQ(rig.scanner.Register(0x82, 5), 0x080E);
  EXPECT_EQ(rig.scanner.Register(0x82, 9), 0x0017);
}

TEST(UserModeDriverInit, TheWaitsTakeTheirTime) {
  sim::SimRig rig(sim::Options{});
  UserModeDriver driver;
  ASSERT_TRUE(driver.Initialize(nullptr));
  // Host reset 1000 ms, config 200 ms, LED warm-up 3000 ms: the driver clock's time between the packets.
  const std::vector<sim::JournalEntry> journal = rig.scanner.Journal();
  // Gives the journal time of the first packet with this text, or 0 when none was sent.
  const auto timeOf = [&](const std::string& packet) {
    for (const sim::JournalEntry& e : journal) {
      if (e.kind == sim::JournalEntry::Kind::Packet &&
          sim::SimScanner::HexBytes(e.bytes.data(), e.bytes.size()) == packet) {
        return e.timeMs;
      }
    }
    return uint64_t{0};
  };
  // The three gaps are measured on the driver's clock: host reset to config, config to the 0x28
  // probe, and LEDs on to LEDs off.
  EXPECT_GE(timeOf("02 04 10 01 8F 00") - timeOf("04 03 10 00 85"), 1000u);
  EXPECT_GE(timeOf("04 03 28 00 02") - timeOf("02 04 10 01 8F 00"), 200u);
  EXPECT_GE(timeOf("02 04 24 01 D2 00") - timeOf("02 04 24 01 D2 01"), 3000u);
}

TEST(UserModeDriverInit, TheFirstAnsweringProbeChoosesItsPair) {
  // 0x44 busy, 0x46 ready: the 0x44/0x40 pair, although its main controller did not answer done.
  sim::Options options;
  // The controllers sit at 0x44/0x40, and SetBusy makes 0x44 busy for one reply. The script
  // therefore stops probing at 0x46 and never reaches 0x24.
  options.picm = 0x44;
  options.picl = 0x40;
  sim::SimRig rig(options);
  rig.scanner.SetBusy(0x44, 1);
  UserModeDriver driver;
  EXPECT_TRUE(driver.Initialize(nullptr));
  EXPECT_EQ(driver.PicmAddress(), 0x44);
  EXPECT_EQ(driver.PiclAddress(), 0x40);
  EXPECT_TRUE(rig.capture.Contains("  Init OK (PICM=0x44 PICL=0x40)"));
  EXPECT_EQ(rig.scanner.PacketLog(), InitScript({"44", "46"}, "44", "40"));
}

TEST(UserModeDriverInit, NoControllerFailsAndClosesTheHandles) {
  sim::Options options;
  // With no controllers, no probe is answered, so discovery runs through all of its probes and
  // fails.
  options.controllers = false;
  sim::SimRig rig(options);
  UserModeDriver driver;
  EXPECT_FALSE(driver.Initialize(nullptr));
  EXPECT_FALSE(driver.Connected());
  const std::vector<std::string> lines = DriverLines(rig.capture);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "  FAIL: No MCU found");
  EXPECT_EQ(rig.scanner.OpenHandles(), 0);
  EXPECT_EQ(driver.PicmAddress(), 0x24);  // the addresses keep their values
  const std::vector<std::string> packets = rig.scanner.PacketLog();
  // 0x26 is the final probe address, so no packet of a later step was sent after discovery failed.
  EXPECT_EQ(packets.back(), "04 03 26 00 02");  // the last probe; nothing after it
}

TEST(UserModeDriverInit, ControllersNotReadyFailAfterFiveSeconds) {
  sim::SimRig rig(sim::Options{});
  UserModeDriver driver;
  // The PICL at 0x20 replies with status 3 to every command, so the ready check fails.
  rig.scanner.SetReplyStatus(0x20, 3);  // PICL answers errors from the start: it is not the probe of its pair
  EXPECT_FALSE(driver.Initialize(nullptr));
  EXPECT_TRUE(rig.capture.Contains("  FAIL: MCUs not ready after init"));
  // The failure stops Initialize before step 16, and the handles are closed anyway.
  EXPECT_FALSE(rig.capture.Contains("  [16-19] PICL config + LED init..."));
  EXPECT_EQ(rig.scanner.OpenHandles(), 0);
}

// A transport whose Load fails, standing in for a system without WinUSB.
class FailingLoad final : public sim::SimTransport {
 public:
  using SimTransport::SimTransport;
  bool Load() override { return false; }
};

TEST(UserModeDriverInit, WithoutWinUsbNothingIsOpened) {
  sim::SimRig rig(sim::Options{});
  FailingLoad transport(rig.scanner);
  sim::TransportScope scope(transport);
  UserModeDriver driver;
  EXPECT_FALSE(driver.Initialize(nullptr));
  // The single log line and the empty journal show that nothing was opened or reset.
  EXPECT_EQ(rig.capture.Lines(), std::vector<std::string>{"  UserModeDriver: WinUSB not available"});
  EXPECT_TRUE(rig.scanner.Journal().empty());
}

TEST(UserModeDriverInit, NoScannerOnTheBus) {
  sim::Options options;
  // Flipping the first byte of the interface GUID leaves the simulated scanner unreachable under
  // the GUID the driver looks for.
  options.interfaceGuid[0] ^= 0xFF;  // registered under a GUID nobody knows of
  sim::SimRig rig(options);
  UserModeDriver driver;
  EXPECT_FALSE(driver.Initialize(nullptr));
  EXPECT_TRUE(rig.capture.Contains("  UserModeDriver: No scanner found (F235 or F135)"));
  // One failed open per model, F235 and F135.
  EXPECT_EQ(rig.capture.CountStartingWith("  [WINUSB] OpenPid: no device found"), 2u);
  EXPECT_TRUE(rig.scanner.PacketLog().empty());
}

TEST(UserModeDriver, RecordsAndGettersOfAUserModeDriver) {
  sim::SimRig rig(sim::Options{});
  UserModeDriver driver;
  EXPECT_EQ(driver.Name(), "UserModeDriver");
  EXPECT_EQ(driver.PixelFormat(), ScanPixelFormat::InterleavedRGBI_16);
  EXPECT_EQ(driver.LineWidth(), 2000);
  // Doubled output doubles the line width, from 2000 to 4000 pixels.
  CcdPipeline::SetDoubledOutput(true);
  EXPECT_EQ(driver.LineWidth(), 4000);
  EXPECT_TRUE(driver.IsVerticallyFlipped());
  EXPECT_FALSE(driver.ComContext().has_value());
  // `failed` starts true so that the test shows GetRollCount clears it.
  bool failed = true;
  EXPECT_EQ(driver.GetRollCount(failed), 0);
  EXPECT_FALSE(failed);
  EXPECT_EQ(driver.GetAndClearLastError(), 0);
  // Not connected: nothing reaches the device.
  driver.Calibrate();
  driver.StartScan(ScanRequest::ForFilm(1));
  driver.StartMotor(1, true);
  driver.StopMotor();
  driver.Eject();
  driver.StopScan();
  EXPECT_TRUE(rig.scanner.Journal().empty());
  EXPECT_TRUE(rig.capture.Lines().empty());
}

}  // namespace
