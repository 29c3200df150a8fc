// The seam through which the user-mode driver, its firmware loader and its image drain reach the scanner: WinUSB
// in the program, a simulated scanner in tests. Handles are the system's, carried as opaque pointers.
#pragma once

#include <cstdint>
#include <string>

// A device opened by OpenPid: the file handle of the device path and the WinUSB interface handle made from it.
struct UsbHandles {
  void* File = nullptr;
  void* Interface = nullptr;

  bool Opened() const { return File != nullptr && Interface != nullptr; }
};

class IUsbTransport {
 public:
  virtual ~IUsbTransport() = default;

  // True once the system's USB libraries are bound.
  virtual bool Load() = 0;
  // The first present scanner interface whose path contains `filter` (ignoring case; empty matches all), with
  // its path; zero handles and an empty path when none opens.
  virtual UsbHandles OpenPid(const std::string& filter, std::string& devicePath) = 0;
  // Releases what OpenPid returned; zero handles are skipped.
  virtual void Close(const UsbHandles& handles) = 0;
  // Vendor request to the device (host to device): 0, or -1 on failure.
  virtual int32_t ControlOut(void* handle, uint8_t request, uint16_t value, const uint8_t* buffer, int32_t length) = 0;
  // Vendor request from the device: bytes transferred, or -1 on failure.
  virtual int32_t ControlIn(void* handle, uint8_t request, uint16_t value, uint8_t* buffer, int32_t length) = 0;
  // One synchronous pipe transfer: 0, or -1 on failure (a timed-out read included); `transferred` is set either way.
  virtual int32_t ReadPipe(void* handle, uint8_t pipeId, uint8_t* buffer, int32_t length, uint32_t& transferred) = 0;
  virtual int32_t WritePipe(void* handle, uint8_t pipeId, const uint8_t* buffer, int32_t length,
                            uint32_t& transferred) = 0;
  // WinUsb_ResetPipe and WinUsb_SetPipePolicy with a 32-bit value; callers ignore the results.
  virtual bool ResetPipe(void* handle, uint8_t pipeId) = 0;
  virtual bool SetPipePolicy(void* handle, uint8_t pipeId, uint32_t policy, uint32_t value) = 0;
};

// The installed transport: WinUSB on Windows; elsewhere one whose Load fails.
IUsbTransport& UsbTransport();
// Replaces the transport until called again with nullptr; only while no driver holds handles.
void SetUsbTransport(IUsbTransport* transport);
