// Texts the main window shows and logs, derived from the program's state: pure functions, so that each rule is
// tested without a window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "scanner/driver_discovery.h"

namespace PakonScan {

// The vendor server's callback operation codes by name ("op" and the number for unknown codes).
std::string ComOpName(int32_t code);

// "Replay", "Variz Adavev", "legacy driver" by the driver's Name(); "" without a driver.
std::string DriverDisplayName(const IScannerDriver* driver);

// The main window's title.
std::string WindowTitle(const IScannerDriver* driver, bool connected, const std::optional<std::string>& recovery);

// The Scan button's text during the post-connection cooldown: "Scan (3s)" ... "Scan (1s)"; "Scan (S)" at 0.
std::string CooldownButtonText(int cooldownTicks);

// The output directory as the window shows it: every trailing backslash removed.
std::string OutputPathDisplay(std::string_view directory);

// The box explaining why the scanner is disconnected (CR LF line ends).
std::string DisconnectReasonText(const std::optional<DiscoveryResult>& discovery, std::string_view diagPath);

// "   6.2 Saving 01/05" for the frame `index` (from 0) of `count`.
std::string SaveProgressStepText(std::string_view step, int index, int count);

// The maker web address split after its first "://" (the scheme label and the link label); all in the first
// part when there is no "://".
std::pair<std::string, std::string> SplitWebAddress(std::string_view address);

// Upper case by the invariant rules for ASCII letters (the address is ASCII).
std::string UpperCaseAscii(std::string_view text);

}  // namespace PakonScan
