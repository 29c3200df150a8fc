// A USB pipe as the image drain sees it: WinUSB on the scanner, a scripted byte source in tests.
#pragma once

#include <cstdint>

class IBulkPipe {
 public:
  static constexpr uint8_t kImagePipe = 0x86;
  static constexpr uint32_t kPipeTransferTimeout = 3;  // policy value: 32-bit milliseconds
  static constexpr uint32_t kRawIo = 7;                // policy value: 32-bit 0 or 1

  virtual ~IBulkPipe() = default;
  // WinUsb_SetPipePolicy with a 32-bit value.
  virtual bool SetPipePolicy(uint8_t pipeId, uint32_t policy, uint32_t value) = 0;
  // One synchronous read of up to `length` bytes (WinUsb_ReadPipe without an overlapped structure). False on
  // failure, a timed-out read included; `transferred` is set either way.
  virtual bool ReadPipe(uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t& transferred) = 0;
};
