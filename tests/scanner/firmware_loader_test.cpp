// Booting a simulated F235: the loader stub, the EEPROM header, the firmware file (synthetic, made by srec_cat),
// the two-pass download, the restart and the re-enumerated F135; and every way it can fail.
#include "scanner/firmware_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "scanner/loader_stub.h"
#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/sim_rig.h"

namespace {

using sim::JournalEntry;

// A span of random firmware bytes: size bytes starting at address start, written by MakeFirmware
// as one binary file.
struct Block {
  uint16_t start;
  size_t size;
};

// Internal RAM, the record at 0x1B30 that straddles the internal edge, and external memory.
const std::vector<Block> kFirmwareBlocks = {{0x0000, 1500}, {0x1B30, 80}, {0x4000, 2600}};

// Writes random blocks as an Intel HEX file of 40-byte records with srec_cat; returns srec_cat's binary image of
// that file (address 0 on).
std::vector<uint8_t> MakeFirmware(const capture_test::TempFolder& folder, const std::string& hexPath,
                                  const std::vector<Block>& blocks, unsigned seed) {
  // Seeded, so a given seed always yields the same bytes and the same hex file.
  std::mt19937 random(seed);
  std::string command = "srec_cat";
  // Each block goes to its own binary file and is added to one srec_cat command with -offset,
  // which places it at its start address in the combined output.
  for (size_t b = 0; b < blocks.size(); ++b) {
    std::vector<char> data(blocks[b].size);
    for (char& c : data) c = static_cast<char>(random());
    const std::string name = folder.File("block" + std::to_string(b) + ".bin");
    std::ofstream(name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    command += " " + name + " -binary -offset " + std::to_string(blocks[b].start);
  }
  // The exit status is only checked with EXPECT, so a failing srec_cat marks the test failed but
  // lets it run on with whatever files exist.
  EXPECT_EQ(std::system((command + " -o '" + hexPath + "' -intel -obs=40").c_str()), 0);
  const std::string image = folder.File("image.bin");
  // Converting the hex file back to binary gives an image whose byte a is the byte meant for
  // address a, which is how the boot test compares memory against it.
  EXPECT_EQ(std::system(("srec_cat '" + hexPath + "' -intel -o " + image + " -binary").c_str()), 0);
  std::ifstream file(image, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Data records of the file cut into 16-byte pieces, plus the end record: counted from the file's lines.
size_t PieceCount(const std::string& hexPath) {
  // pieces starts at 1 to count the end record.
  std::ifstream file(hexPath);
  size_t pieces = 1;
  for (std::string line; std::getline(file, line);) {
    // Characters 7 and 8 hold the record type, and only type 00 (data) is counted; the length
    // check skips blank or short lines.
    if (line.size() > 9 && line[0] == ':' && line.substr(7, 2) == "00") {
      // Characters 1 and 2 hold the byte count in hex, rounded up to 16-byte pieces: a 40-byte
      // record counts 3 (16 + 16 + 8), a 16-byte one counts 1.
      pieces += (std::stoul(line.substr(1, 2), nullptr, 16) + 15) / 16;
    }
  }
  return pieces;
}

std::vector<std::string> FirmwareLines(const TestSupport::ConsoleCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    // rfind at position 0 is a prefix test. Lines starting with "  [WINUSB]" are dropped, so the
    // expected sequences list only loader and driver lines.
    if (line.rfind("  [WINUSB]", 0) != 0) lines.push_back(line);
  }
  return lines;
}

sim::Options BootOptions() {
  sim::Options options;
  // Each boot test starts from these options and changes its own copy.
  options.boot = true;
  return options;
}

// The same embedded loader boots either controller: its code runs on the chip's core and meets that chip's
// registers.
class FirmwareBootOnChip : public ::testing::TestWithParam<sim::Chip> {};

TEST_P(FirmwareBootOnChip, AnF235IsBootedReEnumeratedAndInitialised) {
  sim::Options options = BootOptions();
  options.chip = GetParam();
  sim::SimRig rig(options);
  // Seed 3. image is srec_cat's binary of the same file and serves below as the reference for
  // memory.
  const std::vector<uint8_t> image = MakeFirmware(rig.folder, rig.FirmwarePath("Pakon8.hex"), kFirmwareBlocks, 3);
  UserModeDriver driver;
  // Initialize with nullptr runs the whole boot: stub, header read, file download, restart and
  // re-enumeration. The log checked below records each step.
  ASSERT_TRUE(driver.Initialize(nullptr));

  // The loaded line reports the file size in bytes, so the expected text is built from the actual
  // file.
  const size_t hexSize = std::filesystem::file_size(rig.FirmwarePath("Pakon8.hex"));
  // Each hold or release is written to both chips and so logs twice. After the stub is released,
  // the file's lines show a hold after each of the two passes, then the release that starts the
  // firmware.
  const std::vector<std::string> expected = {
      "  [1] Found F235 (bootloader) -- uploading firmware",
      "  [FW] loader stub size=" + std::to_string(LoaderStub().size()),
      "  [FW] Fx2Reset(hold): AN2131 rc=0",
      "  [FW] Fx2Reset(hold): FX2 rc=0",
      "  [FW] Fx2Reset(release): AN2131 rc=0",
      "  [FW] Fx2Reset(release): FX2 rc=0",
      "  [FW] personality: id=0xC0 vid=0x0F05 rev=0xAA08 - Pakon8.hex",
      "  [FW] loaded Pakon8.hex from " + rig.FirmwarePath("Pakon8.hex") + " (" + std::to_string(hexSize) + " bytes)",
      "  [FW] parsed " + std::to_string(PieceCount(rig.FirmwarePath("Pakon8.hex"))) + " hex records",
      "  [FW] Fx2Reset(hold): AN2131 rc=0",
      "  [FW] Fx2Reset(hold): FX2 rc=0",
      "  [FW] Fx2Reset(hold): AN2131 rc=0",
      "  [FW] Fx2Reset(hold): FX2 rc=0",
      "  [FW] Fx2Reset(release): AN2131 rc=0",
      // An AN2131 leaves the bus as its firmware starts, so the FX2 write after it finds no device; ignored.
      GetParam() == sim::Chip::Fx2 ? "  [FW] Fx2Reset(release): FX2 rc=0" : "  [FW] Fx2Reset(release): FX2 rc=-1",
      "  [1] Waiting for F135 re-enumeration...",
      "  [1] F135 found after firmware upload (path=\\\\?\\usb#vid_0f05&pid_f135#sim0#{12f0a78d-350f-8b4c-9a00-"
      "f135f235f335})",
      "  [2-3] Host Reset + Config...",
  };
  const std::vector<std::string> lines = FirmwareLines(rig.capture);
  // Checked first, so the slice below cannot run past the end of lines.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  // Lines between the expected prefix and this final line are not checked.
  EXPECT_EQ(lines.back(), "  Init OK (PICM=0x24 PICL=0x20)");

  // The stub went in whole, below the internal edge, with the core held; the loader image holds its records.
  const std::vector<uint8_t> loader = rig.scanner.LoaderImage();
  const std::span<const uint8_t> stub = LoaderStub();
  size_t records = 0;
  for (size_t at = 0; at + 3 <= stub.size(); ++records) {
    const unsigned address = stub[at] << 8 | stub[at + 1];
    const size_t length = stub[at + 2];
    // No record may exceed 64 bytes, and its last byte must lie at or below 0x1B3F, the internal
    // edge.
    ASSERT_LE(length, 64u);
    ASSERT_LE(address + length - 1, 0x1B3Fu);
    for (size_t i = 0; i < length; ++i) ASSERT_EQ(loader[address + i], stub[at + 3 + i]) << address + i;
    at += 3 + length;
  }
  // Guards against an empty stub passing the loop with nothing checked.
  EXPECT_GT(records, 0u);
  // Zero means no stub byte was written while the core was running.
  EXPECT_EQ(rig.scanner.WritesWhileRunning(), 0);

  // The memory image equals srec_cat's image of the file wherever the file has data, and nothing else was written.
  const std::vector<uint8_t> memory = rig.scanner.Memory();
  // written marks each address the firmware download stored to. With 1500 + 80 + 2600 = 4180 block
  // bytes, covered reaches 4180, and the total of marked addresses must equal it.
  const std::vector<bool> written = rig.scanner.FirmwareWritten();
  size_t covered = 0;
  for (const Block& block : kFirmwareBlocks) {
    for (size_t a = block.start; a < block.start + block.size; ++a) {
      ASSERT_TRUE(written[a]) << a;
      ASSERT_EQ(memory[a], image[a]) << a;
      ++covered;
    }
  }
  EXPECT_EQ(static_cast<size_t>(std::count(written.begin(), written.end(), true)), covered);
  // The simulated loader also reported no fault.
  EXPECT_EQ(rig.scanner.LoaderFault(), "");
}

// Runs both per-chip tests once for each chip, named Fx2 and An2131.
INSTANTIATE_TEST_SUITE_P(Chips, FirmwareBootOnChip, ::testing::Values(sim::Chip::Fx2, sim::Chip::An2131),
                         [](const auto& info) { return info.param == sim::Chip::Fx2 ? "Fx2" : "An2131"; });

TEST(FirmwareBoot, TwoPassesSplitAtTheInternalEdge) {
  sim::SimRig rig(BootOptions());
  MakeFirmware(rig.folder, rig.FirmwarePath("Pakon8.hex"), kFirmwareBlocks, 4);
  UserModeDriver driver;
  ASSERT_TRUE(driver.Initialize(nullptr));
  // After the header: pass 1 (0xA3, external) until the hold, pass 2 (0xA0, internal) until the final hold.
  const std::vector<JournalEntry> journal = rig.scanner.Journal();
  std::vector<const JournalEntry*> firmware;
  bool afterHeader = false;
  for (const JournalEntry& e : journal) {
    // The first control read is the header request. Every control write from then on belongs to
    // the firmware download or to the resets around it.
    if (e.kind == JournalEntry::Kind::ControlIn) afterHeader = true;
    if (afterHeader && e.kind == JournalEntry::Kind::ControlOut) firmware.push_back(&e);
  }
  // A reset is a 0xA0 write to 0xE600 or 0x7F92, one address per chip, and each hold or release
  // writes both.
  const auto isCpucs = [](const JournalEntry* e) { return e->code == 0xA0 && (e->value == 0xE600 || e->value == 0x7F92); };
  size_t i = 0;
  std::vector<std::pair<uint16_t, size_t>> pass1, pass2;
  // Pass 1 is every write before the first reset write, and each must use request 0xA3.
  for (; i < firmware.size() && !isCpucs(firmware[i]); ++i) {
    EXPECT_EQ(firmware[i]->code, 0xA3);
    pass1.emplace_back(firmware[i]->value, firmware[i]->bytes.size());
  }
  i += 2;  // hold, both chips
  // Pass 2 runs until the next reset write and must use 0xA0.
  for (; i < firmware.size() && !isCpucs(firmware[i]); ++i) {
    EXPECT_EQ(firmware[i]->code, 0xA0);
    pass2.emplace_back(firmware[i]->value, firmware[i]->bytes.size());
  }
  EXPECT_EQ(firmware.size() - i, 4u);  // hold, then release, each to both chips
  // Every pass 1 write starts above the edge and every pass 2 write at or below it.
  for (const auto& [address, size] : pass1) EXPECT_GT(address, 0x1B3F);
  for (const auto& [address, size] : pass2) EXPECT_LE(address, 0x1B3F);
  // The 40-byte record at 0x1B30: 16 bytes in pass 2, 16 + 8 in pass 1.
  EXPECT_NE(std::find(pass2.begin(), pass2.end(), std::make_pair(uint16_t{0x1B30}, size_t{16})), pass2.end());
  // The record's first piece, 0x1B30 to 0x1B3F, ends exactly at the edge; the pieces at 0x1B40 and
  // 0x1B50 lie past it.
  EXPECT_NE(std::find(pass1.begin(), pass1.end(), std::make_pair(uint16_t{0x1B40}, size_t{16})), pass1.end());
  EXPECT_NE(std::find(pass1.begin(), pass1.end(), std::make_pair(uint16_t{0x1B50}, size_t{8})), pass1.end());
  // Ten tries at most, 500 ms apart: the scanner came back at the third.
  size_t opens = 0;
  // Counts every device open in the journal, before and after the restart.
  for (const JournalEntry& e : journal) opens += e.kind == JournalEntry::Kind::Open;
  EXPECT_EQ(opens, 2u);  // the boot loader, then the running scanner
}

// The loader's own requests, on each chip, straight through the transport once the stub runs: writes of one and of
// several packets land where they are aimed (also at the top of memory), the header comes back whole, and
// anything it does not know is stalled without stopping it.
TEST_P(FirmwareBootOnChip, TheLoaderAnswersItsRequestsAndStallsTheRest) {
  sim::Options options = BootOptions();
  options.chip = GetParam();
  // The last header byte is nonzero, so the read-back below shows that all eight bytes arrive.
  options.eepromHeader = {0xC0, 0x05, 0x0F, 0x35, 0xF2, 0x05, 0xAA, 0x5A};
  sim::SimRig rig(options);
  std::string path;
  // Opens the boot device directly, without UserModeDriver, so the test talks to the loader alone.
  const UsbHandles boot = rig.transport.OpenPid("pid_f235", path);
  ASSERT_TRUE(boot.Opened());
  // Downloads the stub and then releases the core with false, after which the requests below reach
  // the running stub.
  ASSERT_TRUE(FirmwareLoader::Fx2DownloadAll(boot.Interface, LoaderStub()));
  FirmwareLoader::Fx2Reset(boot.Interface, false);

  std::vector<uint8_t> data(150);
  // 13 is odd, so i * 13 + 1 has no repeat within 150 bytes, and a misplaced byte shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  IUsbTransport& usb = UsbTransport();
  // Request 0xA4 is accepted only with value 0xA1; a different value, or request 0xA5, returns
  // nonzero.
  EXPECT_EQ(usb.ControlOut(boot.Interface, 0xA4, 0xA1, nullptr, 0), 0);
  EXPECT_NE(usb.ControlOut(boot.Interface, 0xA4, 0x00, nullptr, 0), 0);
  EXPECT_NE(usb.ControlOut(boot.Interface, 0xA5, 0xA1, nullptr, 0), 0);
  EXPECT_EQ(usb.ControlOut(boot.Interface, 0xA3, 0x2000, data.data(), 150), 0);  // 64 + 64 + 22
  // 0xFFF0 plus 16 bytes ends at the last address, 0xFFFF.
  EXPECT_EQ(usb.ControlOut(boot.Interface, 0xA3, 0xFFF0, data.data(), 16), 0);
  std::array<uint8_t, 8> header{};
  // Request 0xA9 returns the eight header bytes. 0xA8 is not known and fails with a negative
  // result.
  EXPECT_EQ(usb.ControlIn(boot.Interface, 0xA9, 0, header.data(), 8), 8);
  EXPECT_EQ(header, options.eepromHeader);
  EXPECT_LT(usb.ControlIn(boot.Interface, 0xA8, 0, header.data(), 8), 0);
  EXPECT_EQ(usb.ControlOut(boot.Interface, 0xA4, 0xA1, nullptr, 0), 0);  // still answering
  EXPECT_EQ(rig.scanner.LoaderFault(), "");

  const std::vector<uint8_t> memory = rig.scanner.Memory();
  // Both writes land exactly where they were aimed. The count of marked addresses, 150 + 16, shows
  // that nothing else was written.
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0x2000, memory.begin() + 0x2000 + 150), data);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 0xFFF0, memory.end()),
            std::vector<uint8_t>(data.begin(), data.begin() + 16));
  const std::vector<bool> written = rig.scanner.FirmwareWritten();
  EXPECT_EQ(std::count(written.begin(), written.end(), true), 150 + 16);
  // The test opened these handles itself, so it closes them.
  rig.transport.Close(boot);
}

// header is what the simulated EEPROM returns, readFails makes that read fail, and personality is
// the expected text after "personality: ".
struct HeaderCase {
  const char* name;
  std::array<uint8_t, 8> header;
  bool readFails;
  std::string personality;  // empty: no personality line and no file
};

class FirmwareChoice : public ::testing::TestWithParam<HeaderCase> {};

// The header comes from the EEPROM through each chip's I2C master.
TEST_P(FirmwareChoice, TheHeaderNamesTheFile) {
  // Both chips run inside one test instance, and SCOPED_TRACE tags each failure with the chip.
  for (const sim::Chip chip : {sim::Chip::Fx2, sim::Chip::An2131}) {
    SCOPED_TRACE(chip == sim::Chip::Fx2 ? "FX2" : "AN2131");
    sim::Options options = BootOptions();
    options.chip = chip;
    options.eepromHeader = GetParam().header;
    options.headerReadFails = GetParam().readFails;
    sim::SimRig rig(options);
    // All three candidate files exist, so the personality line alone shows which one was chosen.
    for (const char* name : {"Pakon5.hex", "Pakon7.hex", "Pakon8.hex"}) {
      MakeFirmware(rig.folder, rig.FirmwarePath(name), {{0x2000, 64}}, 5);
    }
    UserModeDriver driver;
    // Initialize succeeds in every case, including the one that downloads no file.
    EXPECT_TRUE(driver.Initialize(nullptr));
    const std::vector<std::string> personality = rig.capture.StartingWith("  [FW] personality: ");
    if (GetParam().personality.empty()) {
      EXPECT_TRUE(personality.empty());
      EXPECT_EQ(rig.capture.CountStartingWith("  [FW] loaded "), 0u);
    } else {
      EXPECT_EQ(personality, std::vector<std::string>{"  [FW] personality: " + GetParam().personality});
    }
    // A case that downloads a file holds the core three times; one that does not holds it twice.
    EXPECT_EQ(rig.scanner.CoreHolds(), GetParam().personality.empty() ? 2 : 3);
  }
}

// Bytes 1 and 2 give the vendor id low byte first (0x05, 0x0F → 0x0F05), and bytes 5 and 6 give
// the release (0x05, 0xAA → 0xAA05). Releases 0xAA05 and 0xAA08 pick their own files. Any other
// release, another vendor, an all-0xFF header or an unreadable one (shown as zeros) picks the file
// numbered 7. A first byte of 0xC2 instead of 0xC0 downloads no file.
INSTANTIATE_TEST_SUITE_P(
    Headers, FirmwareChoice,
    ::testing::Values(
        HeaderCase{"Release5", {0xC0, 0x05, 0x0F, 0x35, 0xF2, 0x05, 0xAA, 0}, false,
                   "id=0xC0 vid=0x0F05 rev=0xAA05 - Pakon5.hex"},
        HeaderCase{"Release8", {0xC0, 0x05, 0x0F, 0x35, 0xF2, 0x08, 0xAA, 0}, false,
                   "id=0xC0 vid=0x0F05 rev=0xAA08 - Pakon8.hex"},
        HeaderCase{"OtherRelease", {0xC0, 0x05, 0x0F, 0x35, 0xF2, 0x07, 0xAA, 0}, false,
                   "id=0xC0 vid=0x0F05 rev=0xAA07 - Pakon7.hex"},
        HeaderCase{"OtherVendor", {0xC0, 0x47, 0x05, 0x35, 0xF2, 0x08, 0xAA, 0}, false,
                   "id=0xC0 vid=0x0547 rev=0xAA08 - Pakon7.hex"},
        HeaderCase{"NoIdentityRecord", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false,
                   "id=0xFF vid=0xFFFF rev=0xFFFF - Pakon7.hex"},
        HeaderCase{"HeaderUnreadable", {0xC0, 0x05, 0x0F, 0x35, 0xF2, 0x08, 0xAA, 0}, true,
                   "id=0x00 vid=0x0000 rev=0x0000 - Pakon7.hex"},
        HeaderCase{"FirmwareInTheEeprom", {0xC2, 0x05, 0x0F, 0x35, 0xF2, 0x08, 0xAA, 0}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// configure edits the options before the rig is built, and writeFirmware decides whether the
// firmware file exists.
struct FailureCase {
  const char* name;
  std::function<void(sim::Options&)> configure;
  bool writeFirmware;
  std::vector<std::string> lines;  // the last lines of the log, in order
};

class BootFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BootFailures, FailCleanlyWithTheirLines) {
  sim::Options options = BootOptions();
  GetParam().configure(options);
  sim::SimRig rig(options);
  if (GetParam().writeFirmware) MakeFirmware(rig.folder, rig.FirmwarePath("Pakon8.hex"), kFirmwareBlocks, 6);
  UserModeDriver driver;
  EXPECT_FALSE(driver.Initialize(nullptr));
  const std::vector<std::string> lines = FirmwareLines(rig.capture);
  const std::vector<std::string>& tail = GetParam().lines;
  ASSERT_GE(lines.size(), tail.size());
  // Only the last lines are compared, in order, after FirmwareLines has dropped the transport
  // lines.
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(tail.size()), lines.end()), tail);
  // Every failure must leave no device handle open and the driver unconnected.
  EXPECT_EQ(rig.scanner.OpenHandles(), 0);
  EXPECT_FALSE(driver.Connected());
}

// Each case breaks one step. failedRequests makes requests with the listed code fail: 0xA0 fails
// at the first hold, 0xA4 at the init request and 0xA3 at the external writes. failRamWrites fails
// a stub record. A missing file stops after the personality line, and reenumerationChecks = -1
// keeps the scanner from reappearing.
INSTANTIATE_TEST_SUITE_P(
    Boot, BootFailures,
    ::testing::Values(
        FailureCase{"HoldingTheCoreFails", [](sim::Options& o) { o.failedRequests = {0xA0}; }, true,
                    {"  [FW] Fx2Reset(hold): FX2 rc=-1", "  [FW] Fx2Reset(hold) failed",
                     "  [FW] FAIL: Fx2DownloadAll (loader stub)", "  FAIL: Firmware upload failed"}},
        FailureCase{"AStubRecordFails", [](sim::Options& o) { o.failRamWrites = true; }, true,
                    {"  [FW] FAIL: Fx2DownloadAll (loader stub)", "  FAIL: Firmware upload failed"}},
        FailureCase{"MagicInitFails", [](sim::Options& o) { o.failedRequests = {0xA4}; }, true,
                    {"  [FW] FAIL: PAKON_MAGIC_INIT", "  FAIL: Firmware upload failed"}},
        FailureCase{"NoFirmwareFileAnywhere", [](sim::Options&) {}, false,
                    {"  [FW] personality: id=0xC0 vid=0x0F05 rev=0xAA08 - Pakon8.hex",
                     "  [FW] FAIL: Pakon8.hex not found in any search directory", "  FAIL: Firmware upload failed"}},
        FailureCase{"ExternalWritesFail", [](sim::Options& o) { o.failedRequests = {0xA3}; }, true,
                    {"  [FW] FAIL: Fx2DownloadTwopass", "  FAIL: Firmware upload failed"}},
        FailureCase{"TheScannerNeverComesBack", [](sim::Options& o) { o.reenumerationChecks = -1; }, true,
                    {"  [1] Waiting for F135 re-enumeration...", "  FAIL: F135 re-enumeration timeout"}}),
    [](const auto& info) { return std::string(info.param.name); });

// No file is written here. UploadFirmware reports it as -1 and leaves closing to the caller, so
// one handle stays open until the test closes it.
TEST(FirmwareBoot, AMissingFileReturnsMinusOneAndTheHandlesStayWithTheCaller) {
  sim::SimRig rig(BootOptions());
  std::string path;
  const UsbHandles boot = rig.transport.OpenPid("pid_f235", path);
  ASSERT_TRUE(boot.Opened());
  EXPECT_EQ(FirmwareLoader::UploadFirmware(boot.Interface), -1);
  EXPECT_EQ(rig.scanner.OpenHandles(), 1);
  rig.transport.Close(boot);
}

// write produces a malformed firmware file; message is the exact HexFormatError text expected.
struct RefusedFileCase {
  const char* name;
  // Writes the firmware file at the path given.
  std::function<void(const capture_test::TempFolder&, const std::string&)> write;
  std::string message;
};

class RefusedFirmwareFiles : public ::testing::TestWithParam<RefusedFileCase> {};

TEST_P(RefusedFirmwareFiles, StopBeforeAnyOfItIsWrittenOrTheCoreRestarted) {
  sim::SimRig rig(BootOptions());
  const std::string hex = rig.FirmwarePath("Pakon8.hex");
  GetParam().write(rig.folder, hex);
  UserModeDriver driver;
  // Initialize must throw HexFormatError; returning at all fails the test.
  try {
    driver.Initialize(nullptr);
    FAIL() << "no error";
  } catch (const HexFormatError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  // Even when the error is thrown, no handle stays open.
  EXPECT_EQ(rig.scanner.OpenHandles(), 0);
  EXPECT_EQ(rig.capture.CountStartingWith("  [FW] parsed "), 0u);
  // Nothing after the header request reached the device: no record, no restart of the core.
  const std::vector<JournalEntry> journal = rig.scanner.Journal();
  // Locates the header read. After it only Close entries may follow, so neither a record nor a
  // reset was sent.
  const auto header = std::find_if(journal.begin(), journal.end(),
                                   [](const JournalEntry& e) { return e.kind == JournalEntry::Kind::ControlIn; });
  ASSERT_NE(header, journal.end());
  for (auto it = header + 1; it != journal.end(); ++it) {
    EXPECT_TRUE(it->kind == JournalEntry::Kind::Close) << static_cast<int>(it->kind);
  }
  const std::vector<bool> written = rig.scanner.FirmwareWritten();
  // No address was marked written.
  EXPECT_EQ(std::count(written.begin(), written.end(), true), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFirmwareFiles,
    ::testing::Values(
        RefusedFileCase{"DamagedChecksum",
                        [](const capture_test::TempFolder& folder, const std::string& hex) {
                          // Seed 7 gives a valid file first, and the damage follows.
                          MakeFirmware(folder, hex, kFirmwareBlocks, 7);
                          // Damage one data digit on line 5: the checksum no longer adds up.
                          std::ifstream in(hex);
                          std::vector<std::string> lines;
                          for (std::string line; std::getline(in, line);) lines.push_back(line);
                          in.close();
                          // Data starts after the 9-character ":LLAAAATT" prefix, so character 12
                          // is a data digit of that record. Switching it between '0' and '1'
                          // changes one digit and breaks the checksum.
                          lines[4][12] = lines[4][12] == '0' ? '1' : '0';
                          std::ofstream out(hex, std::ios::binary | std::ios::trunc);
                          for (const std::string& line : lines) out << line << "\n";
                        },
                        "Invalid hex checksum at line 5"},
        RefusedFileCase{"OnlyTheEndRecord",
                        [](const capture_test::TempFolder&, const std::string& hex) {
                          // An end record alone carries no data and is refused.
                          std::ofstream(hex, std::ios::binary) << ":00000001FF\r\n";
                        },
                        "Hex file has no data record"},
        RefusedFileCase{"AddressAndStartRecordsOnly",
                        [](const capture_test::TempFolder&, const std::string& hex) {
                          // A type 04 extended-address record and a type 03 start record carry no
                          // data bytes either, so this file is refused like the one above.
                          std::ofstream(hex, std::ios::binary)
                              << ":020000040000FA\r\n:0400000300001234B3\r\n:00000001FF\r\n";
                        },
                        "Hex file has no data record"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareBoot, AFileAboveTheSizeCapIsReportedAsSuch) {
  sim::SimRig rig(BootOptions());
  const std::string hex = rig.FirmwarePath("Pakon8.hex");
  std::ofstream(hex) << ":00000001FF";
  // Pads the file to 10 << 20 = 10485760 bytes, above the 4 << 20 = 4194304-byte cap. The last
  // three lines report the size, the failed search and the failed upload.
  std::filesystem::resize_file(hex, 10u << 20);
  UserModeDriver driver;
  EXPECT_FALSE(driver.Initialize(nullptr));
  const std::vector<std::string> lines = FirmwareLines(rig.capture);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"  [FW] " + hex + " is 10485760 bytes, more than the 4194304 of a firmware file",
                                      "  [FW] FAIL: Pakon8.hex found only larger than 4194304 bytes",
                                      "  FAIL: Firmware upload failed"}));
  // The refusal still leaves no handle open.
  EXPECT_EQ(rig.scanner.OpenHandles(), 0);
}

TEST(FirmwareFiles, TheFirstFolderThatHoldsTheFileWins) {
  sim::SimRig rig(sim::Options{});
  // Four folders are searched in order: a, big, b, c. a holds a directory under the file name and
  // is passed over without a line. big holds a file one byte over the cap, and that is logged. b
  // holds the first usable file, so c's file is never read.
  const std::filesystem::path a = rig.folder.Path() / "a", b = rig.folder.Path() / "b", c = rig.folder.Path() / "c";
  std::filesystem::create_directories(a / "Pakon7.hex");  // a folder of that name: not readable as a file
  const std::filesystem::path big = rig.folder.Path() / "big";
  std::filesystem::create_directories(big);
  std::ofstream(big / "Pakon7.hex") << ":00000001FF";
  std::filesystem::resize_file(big / "Pakon7.hex", (4u << 20) + 1);  // larger than any firmware image
  std::filesystem::create_directories(b);
  std::filesystem::create_directories(c);
  std::ofstream(b / "Pakon7.hex") << "bbb";
  std::ofstream(c / "Pakon7.hex") << "cc";
  FirmwareLoader::SetSearchFoldersForTest(
      std::vector<std::string>{PathToUtf8(a) + "/", PathToUtf8(big) + "/", PathToUtf8(b) + "/", PathToUtf8(c) + "/"});
  const std::optional<std::vector<uint8_t>> bytes = FirmwareLoader::FindFirmwareFile("Pakon7.hex");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "bbb");
  // Exactly two lines appear: the skipped oversized file and the loaded one. Folder a produced
  // none.
  EXPECT_EQ(rig.capture.Lines(),
            (std::vector<std::string>{
                "  [FW] " + PathToUtf8(big) + "/Pakon7.hex is 4194305 bytes, more than the 4194304 of a firmware file",
                "  [FW] loaded Pakon7.hex from " + PathToUtf8(b) + "/Pakon7.hex (3 bytes)"}));
  // A name found in no folder gives an empty optional.
  EXPECT_FALSE(FirmwareLoader::FindFirmwareFile("Pakon5.hex").has_value());
}

TEST(FirmwareFiles, TheVendorsSevenFoldersInOrder) {
  // The default folder list, in the order it is searched, so an earlier folder wins.
  EXPECT_EQ(FirmwareLoader::SearchFolders(),
            (std::vector<std::string>{"C:\\scanner\\", "C:\\scanner\\firmware\\",
                                      "C:\\Program Files\\Pakon\\F-135\\F135Driver\\",
                                      "C:\\Program Files\\Pakon\\FX35Driver\\", "C:\\WINDOWS\\system32\\F23Firmware\\",
                                      "C:\\Program Files (x86)\\Pakon\\F-135\\F135Driver\\",
                                      "C:\\Program Files (x86)\\Pakon\\FX35Driver\\"}));
}

TEST(FirmwareStub, ARecordThatCannotBeOneEndsTheBlock) {
  sim::SimRig rig(BootOptions());
  std::string path;
  const UsbHandles boot = rig.transport.OpenPid("pid_f235", path);
  // A 2-byte record, then one that claims 65 bytes: the second is not sent and the download still succeeds.
  const std::vector<uint8_t> stub = {0x00, 0x10, 0x02, 0xAA, 0xBB, 0x00, 0x20, 65, 0x01};
  // Clears the journal so that only this download's requests are counted.
  rig.scanner.ClearJournal();
  EXPECT_TRUE(FirmwareLoader::Fx2DownloadAll(boot.Interface, stub));
  size_t memoryWrites = 0;
  for (const JournalEntry& e : rig.scanner.Journal()) {
    // Counts writes aimed at 0x0010, the first record. The loop also checks that no request of any
    // kind carried 0x0020, the 65-byte record's address.
    memoryWrites += e.kind == JournalEntry::Kind::ControlOut && e.value == 0x0010;
    EXPECT_NE(e.value, 0x0020);
  }
  EXPECT_EQ(memoryWrites, 1u);
  // The two data bytes of the first record landed at 0x10 and 0x11.
  EXPECT_EQ(rig.scanner.Memory()[0x10], 0xAA);
  EXPECT_EQ(rig.scanner.Memory()[0x11], 0xBB);
  rig.transport.Close(boot);
}

}  // namespace
