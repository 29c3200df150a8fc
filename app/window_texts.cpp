/*
 * Builds the main window's user-facing texts from plain values. It covers names for COM operation
 * codes, the driver's display name and the window title, and the scan button's cooldown countdown.
 * It also produces the output folder without trailing backslashes, the disconnect diagnosis, the
 * save-progress line, a web address split after its scheme, and ASCII upper-casing. Each function
 * reads only its arguments, or the driver's Name() where a driver is passed.
 */
#include "app/window_texts.h"

#include <cstdio>

namespace PakonScan {

std::string ComOpName(int32_t code) {
  switch (code) {
    case 0: return "InitProgress";
    case 2: return "FwAps";
    case 4: return "FwCcd";
    case 6: return "FwDx";
    case 8: return "FwLamp";
    case 10: return "FwMotor";
    case 12: return "HwProgress";
    case 13: return "HwError";
    case 20: return "ScanProgress";
    case 34: return "ScanStatus";
    case 35: return "ScanStatus2";
    case 41: return "InitFailed";
    // Codes with no case fall back to "op" plus the number, for example 7 gives op7.
    default: return "op" + std::to_string(code);
  }
}

std::string DriverDisplayName(const IScannerDriver* driver) {
  if (driver == nullptr) return "";
  const std::string name = driver->Name();
  if (name == "ReplayDriver") return "Replay";
  if (name == "UserModeDriver") return "Variz Adavev";
  if (name == "PakonKernelDriver") return "legacy driver";
  return name;
}

std::string WindowTitle(const IScannerDriver* driver, bool connected, const std::optional<std::string>& recovery) {
  const std::string suffix = recovery ? " - " + *recovery : "";
  // The legacy driver gets its own title, which says connected whatever the value of `connected`.
  if (driver != nullptr && driver->Name() == "PakonKernelDriver") {
    return "NORVALE DEVEREZ - Pakon connected (legacy driver)" + suffix;
  }
  const std::string name = DriverDisplayName(driver);
  // With no driver the title is the bare program name, plus the recovery suffix when there is one.
  if (name.empty()) return "NORVALE DEVEREZ" + suffix;
  return "NORVALE DEVEREZ - " + name + (connected ? " connected" : "") + suffix;
}

std::string CooldownButtonText(int cooldownTicks) {
  if (cooldownTicks <= 0) return "Scan (S)";
  // Ticks are 500 ms, so adding one before halving rounds up to whole seconds: 5 ticks show 3s, 4
  // show 2s, and 1 shows 1s.
  return "Scan (" + std::to_string((cooldownTicks + 1) / 2) + "s)";
}

// Strips every trailing backslash, so a folder path ending in two backslashes loses both. A string
// of only backslashes becomes empty.
std::string OutputPathDisplay(std::string_view directory) {
  while (!directory.empty() && directory.back() == '\\') directory.remove_suffix(1);
  return std::string(directory);
}

std::string DisconnectReasonText(const std::optional<DiscoveryResult>& discovery, std::string_view diagPath) {
  if (!discovery) {
    return "Discovery has not run yet. Try again in a moment, or check that the scanner is plugged in.";
  }
  const DiscoveryResult& d = *discovery;
  std::string tried;
  // Entries after the first start on a new line with the same two-space indent that precedes the
  // first.
  for (const std::string& entry : d.DriversTried) tried += (tried.empty() ? "" : "\r\n  ") + entry;
  if (tried.empty()) tried = "(none)";
  return "OS: " + d.OsName + " " + d.Arch + (d.IsWine ? " (Wine)" : "") + "\r\n" +
         (d.Device ? "USB device: " + d.Device->HardwareId : std::string("USB device: not detected")) +
         "\r\n\r\nDrivers tried:\r\n  " + tried + "\r\n\r\nReason: " +
         d.FailureReason.value_or("(none reported)") + "\r\n\r\nFull diagnostic: " + std::string(diagPath);
}

std::string SaveProgressStepText(std::string_view step, int index, int count) {
  char numbers[32];
  // The index is zero-based; it is shown from 1 and padded to two digits, so index 4 of 12 gives
  // 05/12.
  std::snprintf(numbers, sizeof numbers, "%02d/%02d", index + 1, count);
  return "   " + std::string(step) + " Saving " + numbers;
}

std::pair<std::string, std::string> SplitWebAddress(std::string_view address) {
  const size_t scheme = address.find("://");
  // Without a "://" marker the whole address is the first part. Otherwise the first part keeps the
  // "://" and the second holds everything after it.
  if (scheme == std::string_view::npos) return {std::string(address), ""};
  return {std::string(address.substr(0, scheme + 3)), std::string(address.substr(scheme + 3))};
}

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only a to z change. Every other byte passes through unchanged, including the bytes of
    // multi-byte UTF-8 characters.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace PakonScan
