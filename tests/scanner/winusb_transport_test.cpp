// The portable half of the WinUSB layer: the interface-GUID value parser, the GUID text, the GUID list and the
// registry discovery (over a fake HKLM). GUID byte order is checked against Python's uuid module.
#include "scanner/winusb_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/scanner/sim/sim_registry.h"
#include "tests/scanner/test_support.h"

namespace {

// The two enumeration keys that discovery reads; the log names them F235 and F135 after the
// suffix, with the boot key giving the F235 line.
const std::string kBootKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0F05&PID_F235";
const std::string kRunningKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0F05&PID_F135";

// Turns each UTF-16 code unit into two bytes, low byte first, the way registry text values hold
// it, so u"{" (0x007B) becomes 7B 00; no terminator is added, and cases that need one append it
// themselves.
std::vector<uint8_t> Utf16(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// Passes a text value through the parser and back to text so that cases compare strings; nullopt
// means ParseInterfaceGuidValue returned false for those bytes.
std::optional<std::string> Parsed(const std::u16string& value) {
  const std::vector<uint8_t> bytes = Utf16(value);
  GuidBytes guid{};
  if (!ParseInterfaceGuidValue(bytes.data(), bytes.size(), guid)) return std::nullopt;
  return WinUsbTransport::GuidToString(guid);
}

// name becomes the generated test name; text is the expected memory-order string, or nullopt where
// the parser must refuse the value.
struct ValueCase {
  const char* name;
  std::u16string value;
  std::optional<std::string> text;
};

class GuidValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(GuidValues, ParseToTheSameGuidOrToNone) { EXPECT_EQ(Parsed(GetParam().value), GetParam().text); }

// The registry text {8DA7F012-0F35-4C8B-9A00-F135F235F335} in memory order.
const std::string kBuiltIn = "12F0A78D-350F-8B4C-9A00-F135F235F335";

// Accepted here: braces or none, either hex case, and trailing NULs. Refused here: 15 or 17 byte
// pairs, a dangling hex digit, a second GUID after a NUL, a non-hex pair and empty input.
INSTANTIATE_TEST_SUITE_P(
    Values, GuidValues,
    ::testing::Values(
        ValueCase{"Braces", u"{8DA7F012-0F35-4C8B-9A00-F135F235F335}", kBuiltIn},
        ValueCase{"NoBraces", u"8DA7F012-0F35-4C8B-9A00-F135F235F335", kBuiltIn},
        ValueCase{"LowerCase", u"{8da7f012-0f35-4c8b-9a00-f135f235f335}", kBuiltIn},
        ValueCase{"WithTerminators", std::u16string(u"{8DA7F012-0F35-4C8B-9A00-F135F235F335}") + u'\0' + u'\0',
                  kBuiltIn},
        ValueCase{"FifteenPairs", u"{8DA7F012-0F35-4C8B-9A00-F135F235F3}", std::nullopt},
        ValueCase{"SeventeenPairs", u"{8DA7F012-0F35-4C8B-9A00-F135F235F33512}", std::nullopt},
        ValueCase{"HalfAPair", u"{8DA7F012-0F35-4C8B-9A00-F135F235F335A}", std::nullopt},
        ValueCase{"TwoGuids",
                  std::u16string(u"{8DA7F012-0F35-4C8B-9A00-F135F235F335}") + u'\0' +
                      u"{00000000-0000-0000-0000-000000000000}",
                  std::nullopt},
        ValueCase{"NotHex", u"{8DA7F012-0F35-4C8B-9A00-F135F235F3XY}", std::nullopt},
        ValueCase{"Empty", u"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Python's uuid bytes_le gives the GUID in memory order as 32 hex digits, which must match
// GuidToString of the built-in GUID once its hyphens are dropped; the test is skipped unless
// DEBIAN_PYTHON3 names an interpreter.
TEST(GuidText, MemoryOrderIsPythonsBytesLe) {
  const char* python = std::getenv("DEBIAN_PYTHON3");
  if (python == nullptr) GTEST_SKIP() << "DEBIAN_PYTHON3 is not set";
  const std::string command = std::string(python) +
                              " -c \"import uuid; print(uuid.UUID('{8DA7F012-0F35-4C8B-9A00-F135F235F335}')"
                              ".bytes_le.hex().upper())\"";
  std::string expected = capture_test::CommandOutput(command);
  // print ends with a newline, or CR LF on Windows, which would otherwise make the comparison
  // fail.
  expected.erase(expected.find_last_not_of("\r\n") + 1);
  std::string ours = WinUsbTransport::GuidToString(WinUsbTransport::kBuiltInGuid);
  ours.erase(std::remove(ours.begin(), ours.end(), '-'), ours.end());
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(WinUsbTransport::GuidToString(WinUsbTransport::kBuiltInGuid), kBuiltIn);
}

// registry_ is declared before scope_, so it is built first and destroyed last, outliving the
// scope that wraps it.
class Discovery : public ::testing::Test {
 protected:
  // The GUID list is static state in WinUsbTransport, so it is reset on both entry and exit to
  // keep one test's discoveries out of the next.
  Discovery() : scope_(registry_) { WinUsbTransport::ResetGuidsForTest(); }
  ~Discovery() override { WinUsbTransport::ResetGuidsForTest(); }

  // Writes DeviceInterfaceGUIDs under <key>\<instance>\Device Parameters, which is the value
  // discovery reads.
  void Register(const std::string& key, const std::string& instance, const std::u16string& guid) {
    registry_.AddSubkey(key, instance);
    registry_.SetText(key + "\\" + instance + "\\Device Parameters", "DeviceInterfaceGUIDs", guid);
  }

  TestSupport::ConsoleCapture capture_;
  sim::FakeRegistry registry_;
  sim::RegistryScope scope_;
};

// With no keys, both lookups log "not found", and the list holds only the built-in GUID at index
// 0, so the total is 1.
TEST_F(Discovery, NothingRegisteredLeavesTheBuiltInGuid) {
  WinUsbTransport::DiscoverInterfaceGuids();
  EXPECT_EQ(capture_.Lines(), (std::vector<std::string>{"  [WINUSB] F235 GUID: not found in registry",
                                                             "  [WINUSB] F135 GUID: not found in registry",
                                                             "  [WINUSB] Total GUIDs discovered: 1"}));
  EXPECT_EQ(WinUsbTransport::GuidAt(0), WinUsbTransport::kBuiltInGuid);
}

// The second DiscoverInterfaceGuids call keeps the count at 3 (built-in plus two) but logs the
// total again, so that line appears twice.
TEST_F(Discovery, BothPersonalitiesAddTheirGuidsOnceAndInOrder) {
  Register(kBootKey, "5&1a2b3c4d&0&1", u"{11111111-2222-3333-4444-555555555555}");
  Register(kRunningKey, "5&1a2b3c4d&0&2", u"66666666-7777-8888-9999-AAAAAAAAAAAA");
  WinUsbTransport::DiscoverInterfaceGuids();
  WinUsbTransport::DiscoverInterfaceGuids();  // a second call adds nothing
  EXPECT_EQ(WinUsbTransport::GuidCount(), 3);
  // The registry's text order in memory order: the first three groups byte-swapped.
  EXPECT_EQ(WinUsbTransport::GuidToString(*WinUsbTransport::GuidAt(1)), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(WinUsbTransport::GuidToString(*WinUsbTransport::GuidAt(2)), "66666666-7777-8888-9999-AAAAAAAAAAAA");
  // The GUIDs above read the same swapped or not, so this value shows the swap: 01020304 becomes
  // 04030201, 0506 becomes 0605, 0708 becomes 0807, and the last eight bytes keep their order.
  const std::vector<uint8_t> swapped = Utf16(u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
  GuidBytes guid{};
  ASSERT_TRUE(ParseInterfaceGuidValue(swapped.data(), swapped.size(), guid));
  EXPECT_EQ(WinUsbTransport::GuidToString(guid), "04030201-0605-0807-090A-0B0C0D0E0F10");
  EXPECT_TRUE(capture_.Contains("  [WINUSB] F235 GUID: 11111111-2222-3333-4444-555555555555"));
  EXPECT_EQ(capture_.CountStartingWith("  [WINUSB] Total GUIDs discovered: 3"), 2u);
}

// Both keys carry the built-in GUID, in upper and lower case; both parse to the built-in bytes, so
// nothing is appended and the count stays 1.
TEST_F(Discovery, TheSameGuidForBothIsHeldOnceAndTheBuiltInIsNotRepeated) {
  Register(kBootKey, "a", u"{8DA7F012-0F35-4C8B-9A00-F135F235F335}");
  Register(kRunningKey, "b", u"{8da7f012-0f35-4c8b-9a00-f135f235f335}");
  WinUsbTransport::DiscoverInterfaceGuids();
  EXPECT_EQ(WinUsbTransport::GuidCount(), 1);
}

// The value exists only under the second instance, and ReadInterfaceGuids still returns false.
TEST_F(Discovery, OnlyTheFirstInstanceIsRead) {
  registry_.AddSubkey(kRunningKey, "first");
  registry_.AddSubkey(kRunningKey, "second");
  registry_.SetText(kRunningKey + "\\second\\Device Parameters", "DeviceInterfaceGUIDs",
                    u"{11111111-2222-3333-4444-555555555555}");
  GuidBytes guid{};
  EXPECT_FALSE(WinUsbTransport::ReadInterfaceGuids("VID_0F05&PID_F135", guid));
}

// The F135 text is not a GUID, and the F235 value is 300 raw bytes; both are refused and logged as
// not found, and the built-in GUID stays the only entry.
TEST_F(Discovery, AGarbageValueStillLeavesTheBuiltInGuidToTry) {
  Register(kRunningKey, "x", u"not a guid at all");
  registry_.AddSubkey(kBootKey, "y");
  registry_.SetValue(kBootKey + "\\y\\Device Parameters", "DeviceInterfaceGUIDs", std::vector<uint8_t>(300, 'A'));
  WinUsbTransport::DiscoverInterfaceGuids();
  EXPECT_EQ(WinUsbTransport::GuidCount(), 1);
  EXPECT_TRUE(capture_.Contains("  [WINUSB] F135 GUID: not found in registry"));
  EXPECT_TRUE(capture_.Contains("  [WINUSB] F235 GUID: not found in registry"));
}

// Request and value print as uppercase hex with 0x, while length and error print in decimal.
TEST(ControlOutText, NamesRequestValueLengthAndError) {
  EXPECT_EQ(ControlOutFailureText(0xA0, 0xE600, 1, 31), "  [WINUSB] ControlOut req=0xA0 val=0xE600 len=1 FAILED err=31");
}

}  // namespace
