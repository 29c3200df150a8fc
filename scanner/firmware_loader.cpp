/*
 * Carries out the boot sequence in order. UploadFirmware downloads the embedded loader stub with
 * the core held, releases it, waits 200 ms, initialises the loader and reads the 8-byte EEPROM
 * header. Unless the header's first byte says the EEPROM already holds firmware, the header picks
 * a file name, FindFirmwareFile reads it from the first search folder that has it, and the parsed
 * records go down in two passes. A final hold and release starts the firmware, after which
 * WaitForF135 reopens the device under its new product id. The search folders are shared state
 * behind a mutex so that tests can replace them.
 */
#include "scanner/firmware_loader.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"
#include "scanner/driver_clock.h"
#include "scanner/loader_stub.h"

namespace {

constexpr uint8_t kFirmwareLoad = 0xA0;      // the chip's own RAM write, also while the core is held
constexpr uint8_t kLoaderWrite = 0xA3;       // the loader's write, for memory above the internal RAM
constexpr uint8_t kLoaderInit = 0xA4;        // with kMagicInit: prepare the download
constexpr uint16_t kMagicInit = 0xA1;
constexpr uint8_t kLoaderHeader = 0xA9;      // the boot EEPROM's first 8 bytes
constexpr uint16_t kAn2131Cpucs = 0x7F92;
constexpr uint16_t kFx2Cpucs = 0xE600;
// Largest data length one stub record may declare; it also sizes the copy buffer in
// Fx2DownloadAll.
constexpr size_t kStubRecordMax = 64;
constexpr uint8_t kEepromHoldsFirmware = 0xC2;
constexpr uint8_t kEepromIdentity = 0xC0;
constexpr uint16_t kVendorId = 0x0F05;
constexpr uint32_t kLoaderStartMs = 200;
constexpr int kReopenAttempts = 10;
constexpr uint32_t kReopenWaitMs = 500;
// An Intel HEX image of the 64 KiB the controller addresses is far below this; anything larger is not firmware.
constexpr uint64_t kMaxFirmwareFileBytes = 4u << 20;

// Built once on first use and never changed afterwards.
const std::vector<std::string>& InstalledFolders() {
  static const std::vector<std::string> folders = {
      "C:\\scanner\\",
      "C:\\scanner\\firmware\\",
      "C:\\Program Files\\Pakon\\F-135\\F135Driver\\",
      "C:\\Program Files\\Pakon\\FX35Driver\\",
      "C:\\WINDOWS\\system32\\F23Firmware\\",
      "C:\\Program Files (x86)\\Pakon\\F-135\\F135Driver\\",
      "C:\\Program Files (x86)\\Pakon\\FX35Driver\\",
  };
  return folders;
}

// Guards g_testFolders, which a test may set while another thread searches.
std::mutex g_foldersLock;
// When set, replaces the installed folders entirely rather than adding to them.
std::optional<std::vector<std::string>> g_testFolders;

std::string Hex(unsigned value, int digits) {
  char text[16];
  // Zero-padded upper-case hex: Hex(0x5, 4) gives "0005".
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace

std::vector<std::string> FirmwareLoader::SearchFolders() {
  std::lock_guard<std::mutex> hold(g_foldersLock);
  // Returns a copy, so callers iterate without holding the lock.
  return g_testFolders ? *g_testFolders : InstalledFolders();
}

void FirmwareLoader::SetSearchFoldersForTest(std::optional<std::vector<std::string>> folders) {
  std::lock_guard<std::mutex> hold(g_foldersLock);
  g_testFolders = std::move(folders);
}

int32_t FirmwareLoader::Fx2Reset(void* winUsbHandle, bool hold) {
  const uint8_t value = hold ? 1 : 0;
  const char* what = hold ? "hold" : "release";
  const int32_t an2131 = UsbTransport().ControlOut(winUsbHandle, kFirmwareLoad, kAn2131Cpucs, &value, 1);
  Console::WriteLine(std::string("  [FW] Fx2Reset(") + what + "): AN2131 rc=" + std::to_string(an2131));
  const int32_t fx2 = UsbTransport().ControlOut(winUsbHandle, kFirmwareLoad, kFx2Cpucs, &value, 1);
  Console::WriteLine(std::string("  [FW] Fx2Reset(") + what + "): FX2 rc=" + std::to_string(fx2));
  return fx2;
}

bool FirmwareLoader::Fx2DownloadAll(void* winUsbHandle, std::span<const uint8_t> stub) {
  if (Fx2Reset(winUsbHandle, true) < 0) {
    Console::WriteLine("  [FW] Fx2Reset(hold) failed");
    return false;
  }
  size_t offset = 0;
  // Stub records are packed as a big-endian 16-bit address, a one-byte length and that many data
  // bytes. For example, bytes 12 34 02 AA BB write AA BB at 0x1234. Fewer than 3 bytes left ends
  // the loop.
  while (stub.size() - offset >= 3) {
    const uint16_t address = static_cast<uint16_t>(stub[offset] << 8 | stub[offset + 1]);
    const size_t length = stub[offset + 2];
    offset += 3;
    // A record that cannot be one ends the block.
    if (length > kStubRecordMax || length > stub.size() - offset) break;
    uint8_t buffer[kStubRecordMax];
    std::copy_n(stub.begin() + static_cast<std::ptrdiff_t>(offset), length, buffer);
    // Any nonzero result fails the whole download and leaves the core held.
    if (UsbTransport().ControlOut(winUsbHandle, kFirmwareLoad, address, buffer, static_cast<int32_t>(length)) != 0) {
      return false;
    }
    offset += length;
  }
  // A truncated trailing record, or an empty stub, still counts as success.
  return true;
}

bool FirmwareLoader::Fx2DownloadTwopass(void* winUsbHandle, const std::vector<HexRecord>& records) {
  // One pass walks the records in order, stops at the end record, and writes only those data
  // records on its side of kInternalRamEnd.
  const auto pass = [&](uint8_t request, bool external) {
    for (const HexRecord& record : records) {
      if (record.Type == 1) break;
      // The side is chosen by start address alone: a 16-byte piece at 0x1B38 counts as internal
      // although it reaches 0x1B47.
      if (record.Type != 0 || (record.Address > kInternalRamEnd) != external) continue;
      if (UsbTransport().ControlOut(winUsbHandle, request, record.Address, record.Data.data(), record.Length) != 0) {
        return false;
      }
    }
    return true;
  };
  // External memory goes first, while the loader still runs. Only after the core is held is
  // internal RAM, which holds the loader, written with the chip's own request.
  if (!pass(kLoaderWrite, true)) return false;
  if (Fx2Reset(winUsbHandle, true) < 0) return false;
  return pass(kFirmwareLoad, false);
}

std::string FirmwareLoader::FirmwareFileFor(std::span<const uint8_t> header) {
  // The identity byte and the little-endian vendor id in bytes 1 and 2 must match; bytes 5 and 6
  // hold a little-endian release number.
  if (header.size() >= kHeaderBytes && header[0] == kEepromIdentity &&
      (header[1] | header[2] << 8) == kVendorId) {
    const unsigned release = header[5] | header[6] << 8;
    if (release == 0xAA05) return "Pakon5.hex";
    if (release == 0xAA08) return "Pakon8.hex";
  }
  // A short header, another identity or vendor, or any other release falls back to this file.
  return "Pakon7.hex";
}

std::optional<std::vector<uint8_t>> FirmwareLoader::FindFirmwareFile(const std::string& name, bool* tooLarge) {
  // Cleared first, so a true left in the caller's variable does not outlive a search that finds
  // nothing oversized.
  if (tooLarge) *tooLarge = false;
  for (const std::string& folder : SearchFolders()) {
    const std::string path = folder + name;
    try {
      // Only a regular file of a firmware's size is read: a folder of that name or a huge file is passed over.
      std::vector<uint8_t> bytes = ReadFileBytes(path, kMaxFirmwareFileBytes);
      Console::WriteLine("  [FW] loaded " + name + " from " + path + " (" + std::to_string(bytes.size()) + " bytes)");
      return bytes;
    } catch (const std::exception&) {
      // Missing, unreadable or vanished meanwhile: the next folder. A file too large to be firmware is named, so
      // that the failure does not read as a missing file.
      std::error_code error;
      const std::filesystem::path file = PathFromUtf8(path);
      // A folder or missing path gives size 0. file_size reports failure with error set, so the
      // size is used only when error is clear.
      const uintmax_t size = std::filesystem::is_regular_file(file, error) ? std::filesystem::file_size(file, error) : 0;
      if (!error && size > kMaxFirmwareFileBytes) {
        Console::WriteLine("  [FW] " + path + " is " + std::to_string(size) + " bytes, more than the " +
                           std::to_string(kMaxFirmwareFileBytes) + " of a firmware file");
        if (tooLarge) *tooLarge = true;
      }
    }
  }
  // Reached when every folder's read failed; tooLarge then tells whether any of them was
  // oversized.
  return std::nullopt;
}

int32_t FirmwareLoader::UploadFirmware(void* winUsbHandle) {
  const std::span<const uint8_t> stub = LoaderStub();
  Console::WriteLine("  [FW] loader stub size=" + std::to_string(stub.size()));
  if (!Fx2DownloadAll(winUsbHandle, stub)) {
    Console::WriteLine("  [FW] FAIL: Fx2DownloadAll (loader stub)");
    return -1;
  }
  // The release's result is not checked; the 200 ms wait lets the loader start before it is
  // addressed.
  Fx2Reset(winUsbHandle, false);
  DriverClock::SleepMs(kLoaderStartMs);
  if (UsbTransport().ControlOut(winUsbHandle, kLoaderInit, kMagicInit, nullptr, 0) != 0) {
    Console::WriteLine("  [FW] FAIL: PAKON_MAGIC_INIT");
    return -1;
  }
  uint8_t header[kHeaderBytes] = {};
  const int32_t read = UsbTransport().ControlIn(winUsbHandle, kLoaderHeader, 0, header, kHeaderBytes);
  // A failed read zeroes the header so FirmwareFileFor picks the fallback; a short read leaves the
  // remaining bytes zero from the initialiser.
  if (read < 0) std::fill(std::begin(header), std::end(header), 0);
  // When the EEPROM already holds firmware, no file is downloaded and the code goes straight to
  // the restart below.
  if (read < 0 || header[0] != kEepromHoldsFirmware) {
    const std::string file = FirmwareFileFor(header);
    Console::WriteLine("  [FW] personality: id=0x" + Hex(header[0], 2) + " vid=0x" + Hex(header[1] | header[2] << 8, 4) +
                       " rev=0x" + Hex(header[5] | header[6] << 8, 4) + " - " + file);
    bool tooLarge = false;
    const std::optional<std::vector<uint8_t>> bytes = FindFirmwareFile(file, &tooLarge);
    if (!bytes) {
      Console::WriteLine("  [FW] FAIL: " + file +
                         (tooLarge ? " found only larger than " + std::to_string(kMaxFirmwareFileBytes) + " bytes"
                                   : std::string(" not found in any search directory")));
      return -1;
    }
    // May throw HexFormatError, which leaves this function before anything of the file is written.
    const std::vector<HexRecord> records = IntelHexParser::Parse(*bytes);
    Console::WriteLine("  [FW] parsed " + std::to_string(records.size()) + " hex records");
    if (!Fx2DownloadTwopass(winUsbHandle, records)) {
      Console::WriteLine("  [FW] FAIL: Fx2DownloadTwopass");
      return -1;
    }
  }
  // Holding and releasing the core starts the firmware; the scanner then leaves the bus and comes back running.
  Fx2Reset(winUsbHandle, true);
  Fx2Reset(winUsbHandle, false);
  return 0;
}

FirmwareLoader::RunningScanner FirmwareLoader::WaitForF135(const UsbHandles& bootLoader) {
  // Closed first: the running scanner comes back as a different device, which these handles do not
  // reach.
  UsbTransport().Close(bootLoader);
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    // The wait comes before each attempt, so the first open is tried 500 ms after closing and the
    // last one 5 s after.
    DriverClock::SleepMs(kReopenWaitMs);
    std::string path;
    const UsbHandles handles = UsbTransport().OpenPid("pid_f135", path);
    if (handles.Opened()) {
      // Endpoints 0x01 (out) and 0x81 (in) are reset before the handles are returned; the results
      // of the resets are not checked.
      UsbTransport().ResetPipe(handles.Interface, 0x01);
      UsbTransport().ResetPipe(handles.Interface, 0x81);
      return {path, handles};
    }
  }
  // An empty path and default handles tell the caller that the scanner did not come back.
  return {};
}
