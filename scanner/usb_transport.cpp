/*
 * Chooses the USB transport for the whole process. UsbTransport returns the installed test
 * transport when one is set. Otherwise it returns a static adapter that forwards each call to the
 * static WinUsbTransport functions. The pointer is atomic, so installing and reading it need no
 * lock, but the installed object is not owned and must outlive its installation.
 */
#include "scanner/usb_transport.h"

#include <atomic>

#include "scanner/winusb_transport.h"

namespace {

// The process-wide WinUSB layer seen through the seam. Outside Windows its Load fails and nothing opens.
class WinUsbSeam final : public IUsbTransport {
 public:
  bool Load() override { return WinUsbTransport::Load(); }
  UsbHandles OpenPid(const std::string& filter, std::string& devicePath) override {
    return WinUsbTransport::OpenPid(filter, devicePath);
  }
  // The handle pair is split into the file and interface arguments that WinUsbTransport::Close
  // takes.
  void Close(const UsbHandles& handles) override { WinUsbTransport::Close(handles.File, handles.Interface); }
  int32_t ControlOut(void* handle, uint8_t request, uint16_t value, const uint8_t* buffer, int32_t length) override {
    return WinUsbTransport::ControlOut(handle, request, value, buffer, length);
  }
  int32_t ControlIn(void* handle, uint8_t request, uint16_t value, uint8_t* buffer, int32_t length) override {
    return WinUsbTransport::ControlIn(handle, request, value, buffer, length);
  }
  int32_t ReadPipe(void* handle, uint8_t pipeId, uint8_t* buffer, int32_t length, uint32_t& transferred) override {
    return WinUsbTransport::ReadPipe(handle, pipeId, buffer, length, transferred);
  }
  int32_t WritePipe(void* handle, uint8_t pipeId, const uint8_t* buffer, int32_t length,
                    uint32_t& transferred) override {
    return WinUsbTransport::WritePipe(handle, pipeId, buffer, length, transferred);
  }
  bool ResetPipe(void* handle, uint8_t pipeId) override { return WinUsbTransport::ResetPipe(handle, pipeId); }
  bool SetPipePolicy(void* handle, uint8_t pipeId, uint32_t policy, uint32_t value) override {
    return WinUsbTransport::SetPipePolicy(handle, pipeId, policy, value);
  }
};

// Null selects the platform adapter.
std::atomic<IUsbTransport*> g_transport{nullptr};

}  // namespace

IUsbTransport& UsbTransport() {
  // The adapter has no state, so one instance built on first call serves every caller.
  static WinUsbSeam platform;
  IUsbTransport* transport = g_transport.load(std::memory_order_acquire);
  return transport != nullptr ? *transport : platform;
}

void SetUsbTransport(IUsbTransport* transport) { g_transport.store(transport, std::memory_order_release); }
