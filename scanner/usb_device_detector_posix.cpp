#include "scanner/usb_device_detector.h"

// No setup library outside Windows: nothing is ever plugged in.

void* PlatformGetProcAddress(void*, const char*) { return nullptr; }

void* UsbDeviceDetector::LoadLibrary(const std::string&) { return nullptr; }

uint32_t UsbDeviceDetector::LastLoadError() { return 0; }

bool UsbDeviceDetector::BindSetupApi() { return false; }

std::optional<UsbDeviceInfo> UsbDeviceDetector::Detect() { return std::nullopt; }
