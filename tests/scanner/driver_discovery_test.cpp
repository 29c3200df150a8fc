// Driver discovery with stand-in drivers: the order from choice, settings and Windows version, the log lines and
// tried entries of every outcome, what is saved, and the texts that report the result.
#include "scanner/driver_discovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/timestamp_writer.h"
#include "tests/scanner/stub_driver.h"
#include "tests/support/console_capture.h"
#include "tests/vendor_standin/fake_vendor_server.h"

namespace {

using TestSupport::ConsoleCapture;

// Saving updates Last as well as recording the type in Saved, so a later discovery in the same
// test sees the saved type as the last one used.
class FakeSettings final : public IDiscoverySettings {
 public:
  std::string Preferred;
  std::string Last;
  std::string Id = "K4mZq9";
  std::string Storage = "Registry";
  std::vector<std::string> Saved;

  std::string PreferredDriver() const override { return Preferred; }
  std::string LastDriverType() const override { return Last; }
  std::string InstallId() const override { return Id; }
  std::string StorageModeName() const override { return Storage; }
  void SaveLastDriverType(const std::string& type) override {
    Last = type;
    Saved.push_back(type);
  }
};

// Outcome of each type's Initialize: "ok", "false", or an error message to throw.
class StubFactory final : public IDriverFactory {
 public:
  // Installing itself here and clearing in the destructor limits a stack StubFactory's control of
  // discovery to its own test.
  StubFactory() { DriverDiscovery::SetDriverFactory(this); }
  ~StubFactory() override { DriverDiscovery::SetDriverFactory(nullptr); }

  std::optional<UsbDeviceInfo> Device;
  std::map<std::string, std::string> Outcome;
  std::map<std::string, std::vector<std::string>> Steps;  // lines each type's Initialize logs before its outcome
  std::vector<std::string> Events;

  std::optional<UsbDeviceInfo> DetectDevice() override { return Device; }
  std::string DeviceStatusText(const UsbDeviceInfo& device) override { return "status of " + device.Model; }
  // Records "make TYPE", with the path added for replay, so tests can check the order of make,
  // initialize and release across attempts.
  std::unique_ptr<IScannerDriver> MakeDriver(const std::string& type, const std::string& replayPath) override {
    Events.push_back("make " + type + (type == "replay" ? " " + replayPath : ""));
    // Types not listed default to "false", an Initialize that returns false.
    const std::string outcome = Outcome.count(type) ? Outcome[type] : "false";
    // A "construct:" outcome throws from MakeDriver itself, so no driver exists to initialize or
    // release.
    if (outcome.rfind("construct:", 0) == 0) throw std::runtime_error(outcome.substr(10));
    return std::make_unique<StubDriver>(
        type,
        [this, type, outcome]() -> bool {
          Events.push_back("initialize " + type);
          for (const std::string& line : Steps[type]) Console::WriteLine(line);
          if (outcome == "ok") return true;
          if (outcome == "false") return false;
          throw std::runtime_error(outcome);
        },
        [this, type] { Events.push_back("release " + type); });
  }
};

// Model, hardware ID and location; LogResult prints the location as the "Bus:" line.
const UsbDeviceInfo kF135{"F135", "USB\\VID_0F05&PID_F135&REV_0001", "Port_#0002.Hub_#0001"};

// In these cases, major 10 becomes "11" from build 22000 on. Combinations not listed, such as 5.0,
// 6.4, 11.0 and 0.0, give WindowsNext.
TEST(DriverDiscoveryNames, OperatingSystemsByVersion) {
  struct Case {
    uint32_t major, minor, build;
    const char* name;
  };
  const Case cases[] = {{5, 1, 2600, "WindowsXP"}, {5, 2, 3790, "Server2003"}, {6, 0, 6002, "Vista"},
                        {6, 1, 7601, "7"},          {6, 2, 9200, "8"},         {6, 3, 9600, "8.1"},
                        {10, 0, 19045, "10"},       {10, 0, 21999, "10"},      {10, 0, 22000, "11"},
                        {10, 0, 26100, "11"},       {0, 0, 0, "WindowsNext"},  {5, 0, 2195, "WindowsNext"},
                        {6, 4, 9841, "WindowsNext"}, {11, 0, 30000, "WindowsNext"}};
  for (const Case& c : cases) {
    EXPECT_EQ(DriverDiscovery::GetOsName(c.major, c.minor, c.build), c.name) << c.major << "." << c.minor;
  }
}

// A type with no display name is returned as given.
TEST(DriverDiscoveryNames, DisplayNames) {
  EXPECT_EQ(DriverDiscovery::DisplayName("usermode"), "WinUSB (usermode)");
  EXPECT_EQ(DriverDiscovery::DisplayName("kernel"), "Kernel driver (COM)");
  EXPECT_EQ(DriverDiscovery::DisplayName("replay"), "Replay (bin file)");
  EXPECT_EQ(DriverDiscovery::DisplayName("auto"), "auto");
}

struct OrderCase {
  const char* name;
  std::optional<std::string> choice;
  std::string preferred;
  std::string last;
  uint32_t major;
  std::vector<std::string> order;
};

class DriverDiscoveryOrder : public ::testing::TestWithParam<OrderCase> {};

// Without a choice, a preferred type matching exactly goes first, ahead of the last used type;
// "KERNEL" does not match. With neither, major 5 puts kernel first, while 6, 10 and 0 put usermode
// first. A choice matching a type exactly gives only that type. A choice in other case falls back
// to the automatic order.
TEST_P(DriverDiscoveryOrder, FromChoiceSettingsAndWindowsVersion) {
  FakeSettings settings;
  settings.Preferred = GetParam().preferred;
  settings.Last = GetParam().last;
  EXPECT_EQ(DriverDiscovery::BuildDriverOrder(GetParam().choice, settings, GetParam().major), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverDiscoveryOrder,
    ::testing::Values(
        OrderCase{"XpWithoutSettings", std::nullopt, "", "", 5, {"kernel", "usermode"}},
        OrderCase{"SevenWithoutSettings", std::nullopt, "", "", 6, {"usermode", "kernel"}},
        OrderCase{"NoVersion", std::nullopt, "", "", 0, {"usermode", "kernel"}},
        OrderCase{"PreferredKernelOnTen", std::nullopt, "kernel", "", 10, {"kernel", "usermode"}},
        OrderCase{"PreferredInOtherCase", std::nullopt, "KERNEL", "", 10, {"usermode", "kernel"}},
        OrderCase{"LastKernel", std::nullopt, "", "kernel", 10, {"kernel", "usermode"}},
        OrderCase{"PreferredBeatsLast", std::nullopt, "usermode", "kernel", 5, {"usermode", "kernel"}},
        OrderCase{"LastUsermodeOnXp", std::nullopt, "", "usermode", 5, {"usermode", "kernel"}},
        OrderCase{"ChoiceReplay", std::string("replay"), "kernel", "", 5, {"replay"}},
        OrderCase{"ChoiceKernel", std::string("kernel"), "", "", 10, {"kernel"}},
        OrderCase{"ChoiceUsermode", std::string("usermode"), "", "", 5, {"usermode"}},
        OrderCase{"ChoiceInOtherCaseIsAutomatic", std::string("Kernel"), "", "", 10, {"usermode", "kernel"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Usermode throws "pipe closed" and kernel connects. Only the winner is saved, once.
TEST(DriverDiscoveryDiscover, TheFirstDriverThatConnectsWinsAndIsSaved) {
  ConsoleCapture capture;
  StubFactory factory;
  factory.Device = kF135;
  factory.Outcome = {{"usermode", "pipe closed"}, {"kernel", "ok"}};
  FakeSettings settings;
  const DiscoveryResult result = DriverDiscovery::Discover(settings, nullptr, std::nullopt, std::nullopt);
  ASSERT_NE(result.Driver, nullptr);
  EXPECT_EQ(result.Driver->Name(), "kernel");
  EXPECT_EQ(result.DriverType, "kernel");
  EXPECT_EQ(result.DriversTried, (std::vector<std::string>{"usermode:fail(pipe closed)", "kernel:ok"}));
  EXPECT_FALSE(result.FailureReason.has_value());
  EXPECT_EQ(result.Device, kF135);
  EXPECT_EQ(settings.Saved, std::vector<std::string>{"kernel"});
  // The failed driver is gone before the next one is made.
  EXPECT_EQ(factory.Events, (std::vector<std::string>{"make usermode", "initialize usermode", "release usermode",
                                                      "make kernel", "initialize kernel"}));
  // Each attempt's "Trying ...  " prefix and its outcome are separate captured entries. How they
  // join on a terminal is checked by DriverDiscoveryAttemptLines.
  const std::vector<std::string> lines = capture.Lines();
  const std::vector<std::string> expected = {
      "[DISCOVERY] WindowsNext x86 detected",
      "[DISCOVERY] USB device found: status of F135",
      "[DISCOVERY] Trying WinUSB (usermode)... ",
      "FAILED (pipe closed)",
      "[DISCOVERY] Trying Kernel driver (COM)... ",
      "OK",
  };
  EXPECT_EQ(lines, expected);
}

// What a terminal shows of standard output behind the program's log writer: a Write piece runs on in its line,
// WriteLine ends it. The time stamp the log writer puts first is left out.
class Terminal final : public TextWriter {
 public:
  // Drops everything up to and including the first space, the time stamp. With no space, npos + 1
  // wraps to 0 and the whole text is kept.
  void WriteLine(std::string_view text) override {
    text_ += text.substr(text.find(' ') + 1);
    text_ += '\n';
  }
  void Write(std::string_view text) override { text_ += text; }
  void Flush() override {}
  // Splits on newlines; text after the last newline still becomes a final line, so a Write piece
  // that was never ended is not lost.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text_.substr(start, end - start));
    }
    if (start < text_.size()) lines.push_back(text_.substr(start));
    return lines;
  }

 private:
  std::string text_;
};

struct AttemptLinesCase {
  const char* name;
  std::map<std::string, std::vector<std::string>> steps;
  std::string usermodeError;
  std::vector<std::string> terminal;
};

class DriverDiscoveryAttemptLines : public ::testing::TestWithParam<AttemptLinesCase> {};

// The log writer holds each line back until the next one: an attempt's outcome must still reach the terminal
// before the next attempt's prefix, never behind it, where it would read as that driver's.
TEST_P(DriverDiscoveryAttemptLines, EachOutcomeEndsItsOwnAttempt) {
  const AttemptLinesCase& c = GetParam();
  StubFactory factory;
  factory.Device = kF135;
  factory.Outcome = {{"usermode", c.usermodeError}, {"kernel", "false"}};
  factory.Steps = c.steps;
  FakeSettings settings;
  // Console output goes through the real TimestampWriter into Terminal, so the test sees the order
  // in which held-back lines and Write pieces actually arrive.
  const auto terminal = std::make_shared<Terminal>();
  const std::shared_ptr<TextWriter> previous =
      Console::SetOut(std::make_shared<TimestampWriter>(terminal, nullptr));
  DriverDiscovery::Discover(settings, nullptr, std::nullopt, std::nullopt);
  // Flush releases the line the writer still holds back, the last attempt's outcome, before the
  // previous writer is restored for later tests.
  Console::Flush();
  Console::SetOut(previous);
  EXPECT_EQ(terminal->Lines(), c.terminal);
}

// Silent drivers put prefix and outcome on one line. When a driver logs steps, its first step
// joins the prefix line, and the outcome follows on its own line after the last step. A false
// return reads "FAILED (init returned false)".
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverDiscoveryAttemptLines,
    ::testing::Values(
        AttemptLinesCase{"SilentDriversOneLineEach",
                         {},
                         "Hex file has no data record",
                         {"[DISCOVERY] WindowsNext x86 detected", "[DISCOVERY] USB device found: status of F135",
                          "[DISCOVERY] Trying WinUSB (usermode)... FAILED (Hex file has no data record)",
                          "[DISCOVERY] Trying Kernel driver (COM)... FAILED (init returned false)"}},
        AttemptLinesCase{"DriversThatLogTheirSteps",
                         {{"usermode",
                           {"  [1] Found F235 (bootloader) -- uploading firmware", "  [FW] loader stub size=5556"}},
                          {"kernel", {"[COM] Loaded PakonIMAu.dll at 0x10010000"}}},
                         "Invalid hex checksum at line 6",
                         {"[DISCOVERY] WindowsNext x86 detected", "[DISCOVERY] USB device found: status of F135",
                          "[DISCOVERY] Trying WinUSB (usermode)...   [1] Found F235 (bootloader) -- uploading firmware",
                          "  [FW] loader stub size=5556", "FAILED (Invalid hex checksum at line 6)",
                          "[DISCOVERY] Trying Kernel driver (COM)... [COM] Loaded PakonIMAu.dll at 0x10010000",
                          "FAILED (init returned false)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both types are still tried without a device, usermode first because it was last used. The
// construct failure is recorded as "kernel:fail(no server)". Nothing is saved.
TEST(DriverDiscoveryDiscover, NothingConnectsWithoutADevice) {
  ConsoleCapture capture;
  StubFactory factory;
  factory.Outcome = {{"usermode", "false"}, {"kernel", "construct:no server"}};
  FakeSettings settings;
  settings.Last = "usermode";
  const DiscoveryResult result = DriverDiscovery::Discover(settings, nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(result.Driver, nullptr);
  EXPECT_EQ(result.DriverType, "");
  EXPECT_EQ(result.DriversTried,
            (std::vector<std::string>{"usermode:fail(init returned false)", "kernel:fail(no server)"}));
  EXPECT_EQ(result.FailureReason, "No USB device found");
  EXPECT_TRUE(settings.Saved.empty());
  EXPECT_TRUE(capture.Contains("[DISCOVERY] No Pakon USB device detected"));
  EXPECT_TRUE(capture.Contains("FAILED (init returned false)"));
  // The help address is OS/arch/reason/model, with "none" in place of the missing model, and the
  // install ID as id.
  EXPECT_EQ(DriverDiscovery::HelpReason(result), "nodevice");
  EXPECT_EQ(DriverDiscovery::BuildHelpUrl(result, settings),
            std::string(DriverDiscovery::kDriverHelpBase) + "WindowsNext/x86/nodevice/none?id=K4mZq9");
}

// With no outcomes set, both drivers return false, so the device is reported as found with no
// driver, and the reason is "all-fail".
TEST(DriverDiscoveryDiscover, ADeviceWithNoDriverIsReportedAsSuch) {
  ConsoleCapture capture;
  StubFactory factory;
  factory.Device = kF135;
  FakeSettings settings;
  const DiscoveryResult result = DriverDiscovery::Discover(settings, nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(result.FailureReason, "Device found but no driver could connect");
  EXPECT_EQ(DriverDiscovery::HelpReason(result), "all-fail");
}

// With no path given, replay uses the default path shown.
TEST(DriverDiscoveryDiscover, AReplayChoiceTriesOnlyTheReplayDriverOnTheDefaultPath) {
  ConsoleCapture capture;
  StubFactory factory;
  factory.Outcome = {{"replay", "ok"}};
  FakeSettings settings;
  const DiscoveryResult result = DriverDiscovery::Discover(settings, nullptr, std::string("replay"), std::nullopt);
  EXPECT_EQ(factory.Events,
            (std::vector<std::string>{"make replay C:\\output\\latest\\raw-sensor.bin", "initialize replay"}));
  EXPECT_EQ(result.DriversTried, std::vector<std::string>{"replay:ok"});
  EXPECT_EQ(settings.Saved, std::vector<std::string>{"replay"});
  const DiscoveryResult given = DriverDiscovery::Discover(settings, nullptr, std::string("replay"),
                                                          std::string("D:\\rolls\\raw-sensor.bin"));
  // Entry 2 is the second discovery's make, after the first run's make and initialize, and it
  // carries the given path.
  EXPECT_EQ(factory.Events.at(2), "make replay D:\\rolls\\raw-sensor.bin");
}

// Without a StubFactory, discovery uses the program's own factory and records each road's own
// failure text.
TEST(DriverDiscoveryDiscover, TheProgramsOwnFactoryReportsEachRoadsReason) {
  // No stand-ins: natively there is neither a USB library nor the vendor's library.
  ConsoleCapture capture;
  NoDiscoverySettings settings;
  const DiscoveryResult result = DriverDiscovery::Discover(settings, nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(result.DriversTried,
            (std::vector<std::string>{"usermode:fail(init returned false)",
                                      "kernel:fail(LoadLibraryW(\"PakonIMAu.dll\") failed with error 126)"}));
}

TEST(DriverDiscoveryDiscover, TheCOMRoadConnectsThroughTheStandinServer) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  FakeSettings settings;
  DiscoveryResult result = DriverDiscovery::Discover(settings, nullptr, std::string("kernel"), std::nullopt);
  ASSERT_NE(result.Driver, nullptr);
  EXPECT_EQ(result.Driver->Name(), "PakonKernelDriver");
  EXPECT_EQ(result.DriversTried, std::vector<std::string>{"kernel:ok"});
  EXPECT_TRUE(result.Driver->ComContext().has_value());
  result.Driver.reset();
  // Zero live references after reset shows that destroying the driver released every COM reference
  // it took.
  EXPECT_EQ(Standin::LiveReferences(), 0);
}

// Usermode reads "WinUSB" and kernel "Kernel (COM)". The Bus line appears only when LocationInfo
// is set; the F235 device has none, so it has no Bus line.
TEST(DriverDiscoveryReport, LogResultNamesStorageIdRoadAndDevice) {
  ConsoleCapture capture;
  StubFactory factory;
  FakeSettings settings;
  DiscoveryResult result;
  result.DriverType = "usermode";
  result.Device = kF135;
  DriverDiscovery::LogResult(result, settings);
  result.DriverType = "kernel";
  result.Device = UsbDeviceInfo{"F235", "USB\\VID_0F05&PID_F235", std::nullopt};
  DriverDiscovery::LogResult(result, settings);
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{"[SETTINGS] Storage: Registry", "[SETTINGS] Install ID: K4mZq9",
                                      "[DISCOVERY] Connected via WinUSB", "  Device: status of F135",
                                      "  Bus: Port_#0002.Hub_#0001", "[SETTINGS] Storage: Registry",
                                      "[SETTINGS] Install ID: K4mZq9", "[DISCOVERY] Connected via Kernel (COM)",
                                      "  Device: status of F235"}));
}

// Fields come in a fixed order with no blanks. Quotes, backslashes and newlines inside texts are
// escaped. An absent device is null, an empty tried list is [], and no result is "".
TEST(DriverDiscoveryReport, JsonInOrderWithoutBlanksAndEveryTextEscaped) {
  FakeSettings settings;
  DiscoveryResult result;
  result.OsName = "7";
  result.Arch = "x64";
  result.IsWine = true;
  result.DriverType = "kernel";
  result.Device = kF135;
  result.DriversTried = {"usermode:fail(bad \"pipe\"\\\n)", "kernel:ok"};
  EXPECT_EQ(DriverDiscovery::ToJson(result, settings),
            "{\"event\":\"discovery\",\"os\":\"7\",\"arch\":\"x64\",\"wine\":true,"
            "\"drivers_tried\":[\"usermode:fail(bad \\\"pipe\\\"\\\\\\n)\",\"kernel:ok\"],\"result\":\"kernel\","
            "\"device\":\"USB\\\\VID_0F05&PID_F135&REV_0001\",\"install_id\":\"K4mZq9\","
            "\"storage_mode\":\"Registry\"}");
  DiscoveryResult empty;
  empty.OsName = "WindowsNext";
  empty.Arch = "x86";
  EXPECT_EQ(DriverDiscovery::ToJson(empty, settings),
            "{\"event\":\"discovery\",\"os\":\"WindowsNext\",\"arch\":\"x86\",\"wine\":false,\"drivers_tried\":[],"
            "\"result\":\"\",\"device\":null,\"install_id\":\"K4mZq9\",\"storage_mode\":\"Registry\"}");
}

struct ReasonCase {
  const char* name;
  bool device;
  bool connected;
  std::vector<std::string> tried;
  const char* reason;
};

class DriverDiscoveryHelpReason : public ::testing::TestWithParam<ReasonCase> {};

// In these cases, no device gives "nodevice" even when connected, and a connection gives
// "nodriver". Two failures give "all-fail", and a single usermode or kernel failure names that
// road. An empty list, or only replay, gives "device-nodriver".
TEST_P(DriverDiscoveryHelpReason, FollowsTheFirstMatchingCondition) {
  DiscoveryResult result;
  if (GetParam().device) result.Device = kF135;
  if (GetParam().connected) result.Driver = std::make_shared<StubDriver>("x", [] { return true; });
  result.DriversTried = GetParam().tried;
  EXPECT_EQ(DriverDiscovery::HelpReason(result), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverDiscoveryHelpReason,
    ::testing::Values(ReasonCase{"NoDevice", false, true, {"usermode:fail(x)"}, "nodevice"},
                      ReasonCase{"Connected", true, true, {"usermode:fail(x)", "kernel:ok"}, "nodriver"},
                      ReasonCase{"AllFail", true, false, {"kernel:fail(a)", "usermode:fail(b)"}, "all-fail"},
                      ReasonCase{"WinUsbFail", true, false, {"usermode:fail(init returned false)"}, "winusb-fail"},
                      ReasonCase{"KernelFail", true, false, {"kernel:fail(x)"}, "kernel-fail"},
                      ReasonCase{"NothingTried", true, false, {}, "device-nodriver"},
                      ReasonCase{"OnlyReplay", true, false, {"replay:fail(x)"}, "device-nodriver"}),
    [](const auto& info) { return std::string(info.param.name); });

// A single usermode failure puts "winusb-fail" in the address. The help text changes its first
// sentences with whether a device was found.
TEST(DriverDiscoveryReport, HelpAddressAndTexts) {
  FakeSettings settings;
  DiscoveryResult result;
  result.OsName = "10";
  result.Arch = "arm64";
  result.Device = kF135;
  result.DriversTried = {"usermode:fail(x)"};
  EXPECT_EQ(DriverDiscovery::BuildHelpUrl(result, settings),
            std::string(DriverDiscovery::kDriverHelpBase) + "10/arm64/winusb-fail/F135?id=K4mZq9");
  EXPECT_EQ(DriverDiscovery::HelpText(result),
            "Scanner detected but no USB driver installed.\n\nInstall a driver to scan.\n\nScan the QR code or visit "
            "the URL below for setup instructions specific to your system.");
  result.Device.reset();
  EXPECT_EQ(DriverDiscovery::HelpText(result),
            "No scanner found.\n\nConnect your Pakon scanner and install a USB driver.\n\nScan the QR code or visit "
            "the URL below for setup instructions specific to your system.");
}

// IsWine prints as "False", DriversTried is bracketed, and an empty FailureReason leaves nothing
// after "= ".
TEST(DriverDiscoveryReport, TextForm) {
  DiscoveryResult result;
  result.Driver = std::make_shared<StubDriver>("PakonKernelDriver", [] { return true; });
  result.DriverType = "kernel";
  result.OsName = "WindowsXP";
  result.Arch = "x86";
  result.Device = kF135;
  result.DriversTried = {"kernel:ok"};
  EXPECT_EQ(result.ToString(),
            "DiscoveryResult { Driver = PakonKernelDriver, DriverType = kernel, OsName = WindowsXP, Arch = x86, "
            "IsWine = False, Device = UsbDeviceInfo { Model = F135, HardwareId = USB\\VID_0F05&PID_F135&REV_0001, "
            "LocationInfo = Port_#0002.Hub_#0001 }, DriversTried = [kernel:ok], FailureReason =  }");
}

}  // namespace
