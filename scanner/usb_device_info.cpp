/*
 * Formats the detection result; a missing location prints as empty text.
 */
#include "scanner/usb_device_info.h"

std::string UsbDeviceInfo::ToString() const {
  return "UsbDeviceInfo { Model = " + Model + ", HardwareId = " + HardwareId +
         ", LocationInfo = " + LocationInfo.value_or("") + " }";
}
