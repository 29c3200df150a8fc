#include "scanner/winusb_transport.h"

// There is no WinUSB outside Windows: the layer never loads, so the driver stops before it would open anything.

bool WinUsbTransport::Load() { return false; }

UsbHandles WinUsbTransport::OpenPid(const std::string&, std::string& devicePath) {
  devicePath.clear();
  return {};
}

void WinUsbTransport::Close(void*, void*) {}

int32_t WinUsbTransport::ControlOut(void*, uint8_t, uint16_t, const uint8_t*, int32_t) { return -1; }

int32_t WinUsbTransport::ControlIn(void*, uint8_t, uint16_t, uint8_t*, int32_t) { return -1; }

int32_t WinUsbTransport::ReadPipe(void*, uint8_t, uint8_t*, int32_t, uint32_t& transferred) {
  transferred = 0;
  return -1;
}

int32_t WinUsbTransport::WritePipe(void*, uint8_t, const uint8_t*, int32_t, uint32_t& transferred) {
  transferred = 0;
  return -1;
}

bool WinUsbTransport::ResetPipe(void*, uint8_t) { return false; }

bool WinUsbTransport::SetPipePolicy(void*, uint8_t, uint32_t, uint32_t) { return false; }
