/*
 * Parses the program's command line without side effects beyond the lines it appends for the
 * caller to log. Has, IsColorServiceMode and WantsHelp are plain tests of the arguments; Parse
 * walks them once, left to right, so a later option of the same kind overrides an earlier one, and
 * it records a "[CLI] " line for each option it accepts.
 */
#include "app/command_line.h"

#include <algorithm>

namespace CommandLine {
namespace {

// ASCII letters only: the option names are ASCII, and a path after the prefix keeps its own case.
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Folds only A to Z; every other byte, including those of UTF-8 sequences, is compared as it
    // is.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool Has(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

bool IsColorServiceMode(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "--color-service";
}

bool WantsHelp(const std::vector<std::string>& args) { return Has(args, "--help") || Has(args, "-h"); }

std::string HelpText() {
  return "NORVALE-DEVEREZ - Pakon F135 Film Scanner\n"
         "\n"
         "Options:\n"
         "  --driver=MODE       Driver: auto, usermode, kernel, replay (default: auto)\n"
         "  --replay[=PATH]     Replay from bin file (default: C:\\output\\latest\\raw-sensor.bin)\n"
         "  --2x                Enable 2x super-resolution (double width output)\n"
         "  --post-scan-check   Run validation script after scan completes\n"
         "  --discovery-test    Cycle through simulated discovery scenarios\n"
         "  --ccd-experiments   Show CCD experiment controls (developer mode)\n"
         "  --buildtime         Print build timestamp and exit\n"
         "  --help              Show this help and exit\n";
}

CommandLineOptions Parse(const std::vector<std::string>& args, std::vector<std::string>& lines) {
  CommandLineOptions options;
  auto replayChosen = [&](std::string path) {
    options.replayPath = std::move(path);
    // A driver chosen by an earlier --driver is kept; a later --driver still overrides the replay
    // choice.
    if (!options.driverChoice) options.driverChoice = "replay";
    lines.push_back("[CLI] Replay bin: " + *options.replayPath);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (StartsWithIgnoringAsciiCase(arg, "--driver=")) {
      // 9 is the length of "--driver=", so "--DRIVER=kernel" gives "kernel"; the mode itself is
      // compared case-sensitively.
      const std::string mode = arg.substr(9);
      if (mode == "usermode" || mode == "kernel" || mode == "replay") {
        options.driverChoice = mode;
        lines.push_back("[CLI] Driver override: " + mode);
      } else {
        // An unknown mode such as "auto" clears any earlier choice, going back to the automatic
        // one, and writes no line.
        options.driverChoice.reset();
      }
    } else if (StartsWithIgnoringAsciiCase(arg, "--replay=")) {
      replayChosen(arg.substr(9));
    } else if (arg == "--replay") {
      // A following argument that does not start with "--" is taken as the path and skipped.
      // Example: "--replay x.bin --2x" takes x.bin, while "--replay --2x" uses the default path.
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        replayChosen(args[++i]);
      } else {
        replayChosen(kDefaultReplayPath);
      }
    } else if (arg == "--discovery-test") {
      options.discoveryTest = true;
      lines.push_back("[CLI] Discovery test mode enabled");
    } else if (arg == "--post-scan-check") {
      options.postScanCheck = true;
      lines.push_back("[CLI] Post-scan check enabled");
    } else if (arg == "--ccd-experiments") {
      options.ccdExperiments = true;
      lines.push_back("[CLI] CCD experiments enabled");
    } else if (arg == "--video-audio-generation") {
      options.captureMode = true;
      lines.push_back("[CLI] Video/audio generation enabled");
    } else if (arg == "--2x") {
      // The operator asked for the doubled output that the help text promises; the pipeline has it.
      options.doubledOutput = true;
      lines.push_back("[CLI] 2x output enabled (double width output)");
    }
  }
  return options;
}

}  // namespace CommandLine
