// The image drain's pipe on the scanner: the transport's synchronous reads on one WinUSB interface handle.
#pragma once

#include "scanner/bulk_pipe.h"
#include "scanner/usb_transport.h"

class WinUsbBulkPipe final : public IBulkPipe {
 public:
  // The handle must stay open while the drain reads; the driver closes it only after the drain has ended.
  WinUsbBulkPipe(IUsbTransport& transport, void* winUsbHandle) : transport_(transport), handle_(winUsbHandle) {}

  bool SetPipePolicy(uint8_t pipeId, uint32_t policy, uint32_t value) override {
    return transport_.SetPipePolicy(handle_, pipeId, policy, value);
  }
  bool ReadPipe(uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t& transferred) override {
    return transport_.ReadPipe(handle_, pipeId, buffer, static_cast<int32_t>(length), transferred) == 0;
  }

 private:
  IUsbTransport& transport_;
  void* const handle_;
};
