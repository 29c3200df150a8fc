// The process-wide WinUSB layer of the user-mode driver: binds "winusb.dll" by name, learns the device-interface
// GUIDs of the scanner from the registry, opens the scanner by a product-id filter and performs control and pipe
// transfers. It keeps no device state: every transfer takes the handles OpenPid returned, and their owners (the
// driver, its drain, the firmware loader) close them. Log lines carry the tag "  [WINUSB] ".
//
// The GUID handling is portable; loading, opening and transfers exist only in the Windows trees (elsewhere Load
// fails and nothing opens).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scanner/usb_transport.h"

// A GUID in the system's in-memory layout: the first group as a little-endian 32-bit value, the second and third
// as little-endian 16-bit values, the last eight bytes in text order.
using GuidBytes = std::array<uint8_t, 16>;

class WinUsbTransport {
 public:
  static constexpr int32_t kMaxGuids = 3;
  // {8DA7F012-0F35-4C8B-9A00-F135F235F335}: the first entry of the GUID list from process start.
  static const GuidBytes kBuiltInGuid;

  // Binds the setup library and the fourteen WinUSB entry points once; false when any is missing.
  static bool Load();
  // Reads the GUIDs of the boot-loader and the running scanner from the registry into the list, logging each.
  static void DiscoverInterfaceGuids();
  // The "DeviceInterfaceGUIDs" value of the first instance of HKLM\SYSTEM\CurrentControlSet\Enum\USB\<id>.
  static bool ReadInterfaceGuids(const std::string& hardwareId, GuidBytes& guid);
  // The bytes in memory order as upper-case hex, "-" after bytes 4, 6, 8 and 10, no braces.
  static std::string GuidToString(const GuidBytes& guid);

  // The GUID list that OpenPid tries, in order; adding a GUID already held does nothing.
  static int32_t GuidCount();
  static std::optional<GuidBytes> GuidAt(int32_t index);
  static void AddGuid(const GuidBytes& guid);
  // Back to the built-in GUID alone.
  static void ResetGuidsForTest();

  static UsbHandles OpenPid(const std::string& filter, std::string& devicePath);
  // WinUsb_Free when the interface handle is set, then CloseHandle when the file handle is neither zero nor
  // INVALID_HANDLE_VALUE.
  static void Close(void* fileHandle, void* winUsbHandle);
  // Logs a failure with its request, value, length and system error.
  static int32_t ControlOut(void* winUsbHandle, uint8_t request, uint16_t value, const uint8_t* buffer, int32_t length);
  static int32_t ControlIn(void* winUsbHandle, uint8_t request, uint16_t value, uint8_t* buffer, int32_t length);
  static int32_t ReadPipe(void* winUsbHandle, uint8_t pipeId, uint8_t* buffer, int32_t length, uint32_t& transferred);
  static int32_t WritePipe(void* winUsbHandle, uint8_t pipeId, const uint8_t* buffer, int32_t length,
                           uint32_t& transferred);
  static bool ResetPipe(void* winUsbHandle, uint8_t pipeId);
  static bool SetPipePolicy(void* winUsbHandle, uint8_t pipeId, uint32_t policy, uint32_t value);
};

// "  [WINUSB] ControlOut req=0xA0 val=0xE600 len=1 FAILED err=31": the one transfer failure the layer logs.
std::string ControlOutFailureText(uint8_t request, uint16_t value, int32_t length, uint32_t systemError);

// Parses a "DeviceInterfaceGUIDs" registry value (UTF-16LE, `size` bytes) holding one GUID, with or without
// braces, in either case. False for anything but exactly 16 hex pairs.
bool ParseInterfaceGuidValue(const uint8_t* bytes, size_t size, GuidBytes& guid);
