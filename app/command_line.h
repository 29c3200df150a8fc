// The program's command line: the informational options answered before anything starts, and the options that
// configure the run. Parsing is pure; the caller writes the returned lines and stores the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommandLineOptions {
  std::optional<std::string> driverChoice;  // "usermode", "kernel" or "replay"; none = automatic choice
  std::optional<std::string> replayPath;
  bool discoveryTest = false;
  bool postScanCheck = false;
  bool ccdExperiments = false;
  bool captureMode = false;
  bool doubledOutput = false;  // "--2x"
};

namespace CommandLine {

inline constexpr const char* kDefaultReplayPath = "C:\\output\\latest\\raw-sensor.bin";

// An argument equal to `option` exactly, anywhere on the line.
bool Has(const std::vector<std::string>& args, std::string_view option);
// True only when the first argument is exactly "--color-service".
bool IsColorServiceMode(const std::vector<std::string>& args);
bool WantsHelp(const std::vector<std::string>& args);

// The help text, lines joined and ended by line feeds.
std::string HelpText();

// Reads the options left to right; arguments that match no option are skipped silently. `lines` receives the
// "[CLI] " lines in order.
CommandLineOptions Parse(const std::vector<std::string>& args, std::vector<std::string>& lines);

}  // namespace CommandLine
