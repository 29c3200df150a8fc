/*
 * Checks the pure text builders behind the scanner window: operation names, the title bar, the
 * cooldown button label, the output path, the disconnect diagnostics, the save progress lines and
 * the web address split. Each test feeds fixed inputs and compares the exact string, so any change
 * to spacing, separators or line endings fails a test. The title cases are table driven through
 * TitleCase, with a StubDriver built from the row's driver name whenever one is given.
 */
#include "app/window_texts.h"

#include <gtest/gtest.h>

#include "tests/scanner/stub_driver.h"

namespace {

// Known codes map to fixed names. Unknown codes, negative ones included, fall back to "op"
// followed by the number, so 1 gives "op1" and -3 gives "op-3".
TEST(WindowTexts, ComOpNames) {
  EXPECT_EQ(PakonScan::ComOpName(0), "InitProgress");
  EXPECT_EQ(PakonScan::ComOpName(13), "HwError");
  EXPECT_EQ(PakonScan::ComOpName(35), "ScanStatus2");
  EXPECT_EQ(PakonScan::ComOpName(41), "InitFailed");
  EXPECT_EQ(PakonScan::ComOpName(1), "op1");
  EXPECT_EQ(PakonScan::ComOpName(-3), "op-3");
}

// One row of the title table. The name labels the test, driver names a StubDriver to build,
// connected and recovery are passed to WindowTitle, and title is the exact string expected back.
struct TitleCase {
  const char* name;
  const char* driver;  // nullptr: none attached
  bool connected;
  std::optional<std::string> recovery;
  const char* title;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class TitleCases : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleCases, Title) {
  const TitleCase& c = GetParam();
  // A row without a driver name passes a null pointer, which covers the no-driver branch.
  std::unique_ptr<StubDriver> driver = c.driver ? std::make_unique<StubDriver>(c.driver) : nullptr;
  EXPECT_EQ(PakonScan::WindowTitle(driver.get(), c.connected, c.recovery), c.title);
}

// The rows show the title as the base name, then " - " and a driver text, then " - " and any
// recovery text. The legacy kernel driver says connected even when connected is false. With no
// driver, the recovery text follows the base name directly.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitleCases,
    ::testing::Values(
        TitleCase{"NoDriver", nullptr, false, std::nullopt, "NORVALE DEVEREZ"},
        TitleCase{"ReplayConnected", "ReplayDriver", true, std::nullopt, "NORVALE DEVEREZ - Replay connected"},
        TitleCase{"UserModeConnected", "UserModeDriver", true, std::nullopt,
                  "NORVALE DEVEREZ - Variz Adavev connected"},
        TitleCase{"UserModeNotConnected", "UserModeDriver", false, std::nullopt, "NORVALE DEVEREZ - Variz Adavev"},
        TitleCase{"LegacyAlwaysConnectedText", "PakonKernelDriver", false, std::nullopt,
                  "NORVALE DEVEREZ - Pakon connected (legacy driver)"},
        TitleCase{"Recovery", "UserModeDriver", true, "Recovering Last Scan 40%",
                  "NORVALE DEVEREZ - Variz Adavev connected - Recovering Last Scan 40%"},
        TitleCase{"RecoveryNoDriver", nullptr, false, "Recovering Last Scan 0%",
                  "NORVALE DEVEREZ - Recovering Last Scan 0%"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ticks 5 down to 0 give 3, 2, 2, 1, 1 seconds and then "Scan (S)". The seconds shown are the
// ticks halved and rounded up (5→3, 4→2, 3→2, 2→1, 1→1), and zero ticks means ready.
TEST(WindowTexts, CooldownCountsThreeTwoTwoOneOne) {
  std::vector<std::string> texts;
  for (int ticks = 5; ticks >= 0; --ticks) texts.push_back(PakonScan::CooldownButtonText(ticks));
  EXPECT_EQ(texts, (std::vector<std::string>{"Scan (3s)", "Scan (2s)", "Scan (2s)", "Scan (1s)", "Scan (1s)",
                                             "Scan (S)"}));
}

// Every trailing backslash is stripped, repeated ones included, and a lone backslash becomes
// empty.
TEST(WindowTexts, OutputPathLosesTrailingBackslashes) {
  EXPECT_EQ(PakonScan::OutputPathDisplay("C:\\output\\"), "C:\\output");
  EXPECT_EQ(PakonScan::OutputPathDisplay("D:\\"), "D:");
  EXPECT_EQ(PakonScan::OutputPathDisplay("E:\\scans\\\\"), "E:\\scans");
  EXPECT_EQ(PakonScan::OutputPathDisplay("\\"), "");
}

// With no discovery result, the diagnostic path argument does not appear in the text.
TEST(WindowTexts, DisconnectReasonBeforeDiscovery) {
  EXPECT_EQ(PakonScan::DisconnectReasonText(std::nullopt, "x"),
            "Discovery has not run yet. Try again in a moment, or check that the scanner is plugged in.");
}

// Sections are joined with CRLF and separated by blank lines. A missing device, an empty driver
// list or a missing reason each print their own placeholder, and IsWine only adds a suffix to the
// OS line.
TEST(WindowTexts, DisconnectReasonAfterDiscovery) {
  DiscoveryResult result;
  result.OsName = "10";
  result.Arch = "x64";
  result.IsWine = true;
  result.Device = UsbDeviceInfo{"F235", "USB\\VID_0F05&PID_F235", std::nullopt};
  result.DriversTried = {"usermode:fail(x)", "kernel:fail(y)"};
  result.FailureReason = "Device found but no driver could connect";
  EXPECT_EQ(PakonScan::DisconnectReasonText(result, "C:\\logs\\diag.txt"),
            "OS: 10 x64 (Wine)\r\nUSB device: USB\\VID_0F05&PID_F235\r\n\r\nDrivers tried:\r\n  usermode:fail(x)"
            "\r\n  kernel:fail(y)\r\n\r\nReason: Device found but no driver could connect\r\n\r\n"
            "Full diagnostic: C:\\logs\\diag.txt");
  result.Device.reset();
  result.DriversTried.clear();
  result.FailureReason.reset();
  result.IsWine = false;
  EXPECT_EQ(PakonScan::DisconnectReasonText(result, "d"),
            "OS: 10 x64\r\nUSB device: not detected\r\n\r\nDrivers tried:\r\n  (none)\r\n\r\nReason: (none reported)"
            "\r\n\r\nFull diagnostic: d");
}

// The index is zero-based but shown one-based and padded to two digits: 0 of 5 gives "01/05", and
// 99 of 120 gives "100/120" without cutting the wider number.
TEST(WindowTexts, SaveProgressSteps) {
  EXPECT_EQ(PakonScan::SaveProgressStepText("6.2", 0, 5), "   6.2 Saving 01/05");
  EXPECT_EQ(PakonScan::SaveProgressStepText("6.3", 99, 120), "   6.3 Saving 100/120");
}

// The split falls right after "://". Without a scheme, the whole text is the first part and the
// second part is empty.
TEST(WindowTexts, WebAddressSplitsAfterScheme) {
  EXPECT_EQ(PakonScan::SplitWebAddress("https://merrow.example/"),
            (std::pair<std::string, std::string>{"https://", "merrow.example/"}));
  EXPECT_EQ(PakonScan::SplitWebAddress("merrow.example"), (std::pair<std::string, std::string>{"merrow.example", ""}));
  EXPECT_EQ(PakonScan::UpperCaseAscii("https://merrow.example/a-1"), "HTTPS://MERROW.EXAMPLE/A-1");
}

}  // namespace
