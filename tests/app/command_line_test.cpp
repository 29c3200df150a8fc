/*
 * Tests CommandLine's parsing of arguments into CommandLineOptions, along with the log lines Parse
 * appends for each option it takes. The table shows that option names match regardless of case
 * while driver values do not. An unknown driver value or "auto" clears the choice without writing
 * a line. "--replay" sets the driver to "replay", and a later "--driver" replaces that but keeps
 * the path. Help, build-time and colour-service checks are separate functions that look at the raw
 * argument list.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

// A nullopt driver or replay means Parse must leave that option unset. The lines field lists the
// log lines in the order the arguments produce them.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> driver;
  std::optional<std::string> replay;
  std::vector<std::string> lines;
};

// Lets gtest print only the case name in failure messages.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseCases : public ::testing::TestWithParam<ParseCase> {};

// Both fields are checked in every case, because "--replay" writes the driver choice as well as
// the path.
TEST_P(ParseCases, DriverAndReplayFollowTheArgumentOrder) {
  const ParseCase& c = GetParam();
  std::vector<std::string> lines;
  const CommandLineOptions options = CommandLine::Parse(c.args, lines);
  EXPECT_EQ(options.driverChoice, c.driver);
  EXPECT_EQ(options.replayPath, c.replay);
  EXPECT_EQ(lines, c.lines);
}

// This path is used when "--replay" has no value, or when the next argument is another option. The
// help text names it too.
const std::string kDefault = "C:\\output\\latest\\raw-sensor.bin";

// The name generator turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Options, ParseCases,
    ::testing::Values(
        ParseCase{"NoArguments", {}, std::nullopt, std::nullopt, {}},
        ParseCase{"UnknownArgumentsIgnored", {"--frobnicate", "x", "--color-service"}, std::nullopt, std::nullopt, {}},
        ParseCase{"CapitalPrefixKernel", {"--DRIVER=kernel"}, "kernel", std::nullopt, {"[CLI] Driver override: kernel"}},
        ParseCase{"CapitalModeClears", {"--driver=usermode", "--driver=Kernel"}, std::nullopt, std::nullopt,
                  {"[CLI] Driver override: usermode"}},
        ParseCase{"AutoClears", {"--driver=auto"}, std::nullopt, std::nullopt, {}},
        ParseCase{"ReplayLastUsesDefault", {"--replay"}, "replay", kDefault, {"[CLI] Replay bin: " + kDefault}},
        ParseCase{"ReplayBeforeOptionUsesDefault", {"--replay", "--2x"}, "replay", kDefault,
                  {"[CLI] Replay bin: " + kDefault, "[CLI] 2x output enabled (double width output)"}},
        ParseCase{"ReplayConsumesPath", {"--replay", "D:\\roll.bin"}, "replay", "D:\\roll.bin",
                  {"[CLI] Replay bin: D:\\roll.bin"}},
        ParseCase{"ReplayEqualsEmptyPath", {"--Replay="}, "replay", "", {"[CLI] Replay bin: "}},
        ParseCase{"DriverThenReplayKeepsDriver", {"--driver=usermode", "--replay=r.bin"}, "usermode", "r.bin",
                  {"[CLI] Driver override: usermode", "[CLI] Replay bin: r.bin"}},
        ParseCase{"ReplayThenDriverReplaces", {"--replay=r.bin", "--driver=usermode"}, "usermode", "r.bin",
                  {"[CLI] Replay bin: r.bin", "[CLI] Driver override: usermode"}},
        ParseCase{"ReplayThenAutoClearsButKeepsPath", {"--replay=r.bin", "--driver=auto"}, std::nullopt, "r.bin",
                  {"[CLI] Replay bin: r.bin"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each switch sets one flag and appends one line, in argument order; "--video-audio-generation"
// sets captureMode.
TEST(CommandLine, SwitchesAndTheirLines) {
  std::vector<std::string> lines;
  const CommandLineOptions options = CommandLine::Parse(
      {"--discovery-test", "--post-scan-check", "--ccd-experiments", "--video-audio-generation", "--2x"}, lines);
  EXPECT_TRUE(options.discoveryTest);
  EXPECT_TRUE(options.postScanCheck);
  EXPECT_TRUE(options.ccdExperiments);
  EXPECT_TRUE(options.captureMode);
  EXPECT_TRUE(options.doubledOutput);
  EXPECT_EQ(lines, (std::vector<std::string>{"[CLI] Discovery test mode enabled", "[CLI] Post-scan check enabled",
                                             "[CLI] CCD experiments enabled", "[CLI] Video/audio generation enabled",
                                             "[CLI] 2x output enabled (double width output)"}));
}

// WantsHelp matches "-h" or "--help" anywhere, but only in lower case. Colour-service mode needs
// "--color-service" as the first argument, and an empty list never selects it.
TEST(CommandLine, InformationalOptionsAnywhereColorServiceOnlyFirst) {
  EXPECT_TRUE(CommandLine::WantsHelp({"--replay", "x", "-h"}));
  EXPECT_TRUE(CommandLine::WantsHelp({"--buildtime", "--help"}));
  EXPECT_FALSE(CommandLine::WantsHelp({"--HELP"}));
  EXPECT_TRUE(CommandLine::Has({"--2x", "--buildtime"}, "--buildtime"));
  EXPECT_TRUE(CommandLine::IsColorServiceMode({"--color-service", "--port=9"}));
  EXPECT_FALSE(CommandLine::IsColorServiceMode({"--2x", "--color-service"}));
  EXPECT_FALSE(CommandLine::IsColorServiceMode({}));
}

// The newline count catches any option line that is added or removed without updating this test.
TEST(CommandLine, HelpTextLines) {
  const std::string help = CommandLine::HelpText();
  EXPECT_TRUE(help.starts_with("NORVALE-DEVEREZ - Pakon F135 Film Scanner\n\nOptions:\n"));
  EXPECT_NE(help.find("  --replay[=PATH]     Replay from bin file (default: C:\\output\\latest\\raw-sensor.bin)\n"),
            std::string::npos);
  EXPECT_TRUE(help.ends_with("  --help              Show this help and exit\n"));
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 11);
}

}  // namespace
