/*
 * Holds the detector's platform-neutral parts: the two binding helpers forward to
 * PlatformGetProcAddress, and two text functions map a hardware-id string to a model and a model
 * to a status line.
 */
#include "scanner/usb_device_detector.h"

#include <cstring>
#include <stdexcept>

#include "scanner/ascii_text.h"

namespace {
constexpr size_t kExportNameBuffer = 64;
}  // namespace

// Bound by name: a GetProcAddress of the platform without our length rule.
void* PlatformGetProcAddress(void* module, const char* exportName);

void* UsbDeviceDetector::GetProcAddress(void* module, const std::string& exportName) {
  return PlatformGetProcAddress(module, exportName.c_str());
}

void* UsbDeviceDetector::GetProcAddressAnsi(void* module, const uint8_t* exportName, size_t length) {
  // The zeroed buffer supplies the terminating NUL after memcpy, so one of its 64 bytes is
  // reserved: 63 bytes pass and 64 throw.
  if (length >= kExportNameBuffer) {
    throw std::invalid_argument("Export name of " + std::to_string(length) + " bytes, at most 63");
  }
  char name[kExportNameBuffer] = {};
  std::memcpy(name, exportName, length);
  return PlatformGetProcAddress(module, name);
}

std::string UsbDeviceDetector::StatusText(const UsbDeviceInfo& info) {
  if (info.Model == "F235") return "Pakon waiting for init (0F05:F235)";
  if (info.Model == "F135") return "Pakon F135 Ready (0F05:F135)";
  return "Unknown Pakon device";
}

std::optional<std::string> UsbDeviceDetector::ModelOfHardwareId(std::string_view hardwareId) {
  if (ContainsIgnoringAsciiCase(hardwareId, "VID_0F05&PID_F135")) return "F135";
  if (ContainsIgnoringAsciiCase(hardwareId, "VID_0F05&PID_F235")) return "F235";
  return std::nullopt;
}
