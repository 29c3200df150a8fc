// The portable rules of USB detection: which first hardware id names the scanner, the status texts, the record's
// text, and the export-name bound of the binding helper.
#include "scanner/usb_device_detector.h"

#include <gtest/gtest.h>

namespace {

// One case per hardware id; `name` becomes the test's name through the lambda at the end of the
// instantiation, and an empty `model` means the id must name no scanner.
struct IdCase {
  const char* name;
  const char* hardwareId;
  std::optional<std::string> model;
};

class HardwareIds : public ::testing::TestWithParam<IdCase> {};

// The cases show the match ignores case (lower-case "vid_0f05&pid_f235" still gives "F235"). When
// both product ids appear, F135 wins even though F235 comes first in the text.
TEST_P(HardwareIds, NameTheModel) {
  EXPECT_EQ(UsbDeviceDetector::ModelOfHardwareId(GetParam().hardwareId), GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, HardwareIds,
    ::testing::Values(IdCase{"Running", "USB\\VID_0F05&PID_F135&REV_0001", "F135"},
                      IdCase{"RunningLowerCase", "USB\\VID_0f05&PID_f135&REV_0001", "F135"},
                      IdCase{"BootLoader", "USB\\VID_0F05&PID_F235&REV_0000", "F235"},
                      IdCase{"BootLoaderLowerCase", "usb\\vid_0f05&pid_f235", "F235"},
                      IdCase{"BothTheRunningFirst", "VID_0F05&PID_F235 VID_0F05&PID_F135", "F135"},
                      IdCase{"OtherVendor", "USB\\VID_0F06&PID_F135", std::nullopt},
                      IdCase{"OtherProduct", "USB\\VID_0F05&PID_F335", std::nullopt},
                      IdCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The model here is compared exactly, unlike the hardware-id parse: "f135" in lower case falls
// through to the unknown-device text.
TEST(UsbDeviceDetector, StatusTextsCompareTheModelExactly) {
  EXPECT_EQ(UsbDeviceDetector::StatusText({"F235", "x", std::nullopt}), "Pakon waiting for init (0F05:F235)");
  EXPECT_EQ(UsbDeviceDetector::StatusText({"F135", "x", std::nullopt}), "Pakon F135 Ready (0F05:F135)");
  EXPECT_EQ(UsbDeviceDetector::StatusText({"f135", "x", std::nullopt}), "Unknown Pakon device");
}

// An absent LocationInfo is written as nothing, leaving two spaces before the closing brace.
// Equality also compares LocationInfo, so a value and nullopt differ.
TEST(UsbDeviceInfo, TextAndValueEquality) {
  const UsbDeviceInfo info{"F135", "USB\\VID_0F05&PID_F135&REV_0001", "Port_#0001.Hub_#0002"};
  EXPECT_EQ(info.ToString(),
            "UsbDeviceInfo { Model = F135, HardwareId = USB\\VID_0F05&PID_F135&REV_0001, LocationInfo = "
            "Port_#0001.Hub_#0002 }");
  EXPECT_EQ((UsbDeviceInfo{"F235", "id", std::nullopt}).ToString(),
            "UsbDeviceInfo { Model = F235, HardwareId = id, LocationInfo =  }");
  EXPECT_EQ(info, (UsbDeviceInfo{"F135", "USB\\VID_0F05&PID_F135&REV_0001", "Port_#0001.Hub_#0002"}));
  EXPECT_NE(info, (UsbDeviceInfo{"F135", "USB\\VID_0F05&PID_F135&REV_0001", std::nullopt}));
}

// The bound sits at 64 bytes. A 63-byte name gets past the check, and with a null module the test
// expects nullptr. A 64-byte name throws invalid_argument instead.
TEST(UsbDeviceDetector, ExportNamesOf64BytesOrMoreAreRefused) {
  const std::string name63(63, 'A');
  const std::string name64(64, 'A');
  EXPECT_EQ(UsbDeviceDetector::GetProcAddressAnsi(nullptr, reinterpret_cast<const uint8_t*>(name63.data()), 63),
            nullptr);
  EXPECT_THROW(
      UsbDeviceDetector::GetProcAddressAnsi(nullptr, reinterpret_cast<const uint8_t*>(name64.data()), 64),
      std::invalid_argument);
}

}  // namespace
