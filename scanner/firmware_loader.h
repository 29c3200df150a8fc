// Boots a scanner that shows only its EZ-USB boot code (VID_0F05&PID_F235): downloads the embedded second-stage
// loader into the controller's internal RAM, asks it for the boot EEPROM's header to learn which firmware file the
// unit needs, finds and parses that Intel HEX file, downloads it in two passes (external memory through the
// loader, then internal RAM with the core held), restarts the controller and waits for the running scanner
// (VID_0F05&PID_F135). Runs on the thread that connects the driver; log lines carry the tag "  [FW] ".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scanner/intel_hex_parser.h"
#include "scanner/usb_transport.h"

class FirmwareLoader {
 public:
  // Addresses above this are outside the controller's internal RAM: written through the loader (0xA3).
  static constexpr uint16_t kInternalRamEnd = 0x1B3F;
  static constexpr int32_t kHeaderBytes = 8;

  // 0 when the firmware was started (the scanner then re-enumerates), -1 on failure. The boot-loader handles stay
  // open either way. A malformed firmware file, or one without data, throws HexFormatError before anything of it is
  // written.
  static int32_t UploadFirmware(void* winUsbHandle);

  struct RunningScanner {
    std::string Path;  // empty when the scanner did not come back
    UsbHandles Handles;
  };
  // Closes the boot-loader handles, then tries up to 10 times, 500 ms apart, to open the running scanner.
  static RunningScanner WaitForF135(const UsbHandles& bootLoader);

  // The first readable "<folder><name>" of the search folders, logged; none when no folder has it. A file above the
  // firmware size cap is logged and passed over; tooLarge, when given, tells whether one was.
  static std::optional<std::vector<uint8_t>> FindFirmwareFile(const std::string& name, bool* tooLarge = nullptr);
  // Writes the CPU control register of both chips (AN2131 0x7F92, FX2 0xE600); the result of the second write.
  static int32_t Fx2Reset(void* winUsbHandle, bool hold);
  // Holds the core and writes the loader's records with 0xA0; the core stays held.
  static bool Fx2DownloadAll(void* winUsbHandle, std::span<const uint8_t> stub);
  // Pass 1 writes the records above kInternalRamEnd through the loader; then the core is held and pass 2 writes
  // the others with 0xA0. A record goes by its start address alone.
  static bool Fx2DownloadTwopass(void* winUsbHandle, const std::vector<HexRecord>& records);

  // The firmware file that a boot-EEPROM header asks for ("Pakon5.hex", "Pakon7.hex", "Pakon8.hex").
  static std::string FirmwareFileFor(std::span<const uint8_t> header);

  static std::vector<std::string> SearchFolders();
  // Replaces the vendor's install folders (each ending in a separator) until called with none.
  static void SetSearchFoldersForTest(std::optional<std::vector<std::string>> folders);
};
