// The simulated scanner behind the driver's transport seam (native tests): OpenPid walks the sim's present
// devices under the GUIDs the WinUSB layer holds, with the same log lines the WinUSB layer writes.
#pragma once

#include <map>
#include <mutex>

#include "scanner/usb_transport.h"
#include "tests/scanner/sim/sim_scanner.h"

namespace sim {

class SimTransport : public IUsbTransport {
 public:
  explicit SimTransport(SimScanner& scanner, bool loads = true) : scanner_(scanner), loads_(loads) {}

  bool Load() override { return loads_; }
  UsbHandles OpenPid(const std::string& filter, std::string& devicePath) override;
  void Close(const UsbHandles& handles) override;
  int32_t ControlOut(void* handle, uint8_t request, uint16_t value, const uint8_t* buffer, int32_t length) override;
  int32_t ControlIn(void* handle, uint8_t request, uint16_t value, uint8_t* buffer, int32_t length) override;
  int32_t ReadPipe(void* handle, uint8_t pipeId, uint8_t* buffer, int32_t length, uint32_t& transferred) override;
  int32_t WritePipe(void* handle, uint8_t pipeId, const uint8_t* buffer, int32_t length,
                    uint32_t& transferred) override;
  bool ResetPipe(void* handle, uint8_t pipeId) override;
  bool SetPipePolicy(void* handle, uint8_t pipeId, uint32_t policy, uint32_t value) override;

 private:
  // Handles are the sim's numbers carried as pointers; the file handle is the same number with the top bit set.
  static uint64_t Number(void* handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

  SimScanner& scanner_;
  const bool loads_;
};

// Installs a transport for the scope.
class TransportScope {
 public:
  explicit TransportScope(IUsbTransport& transport) { SetUsbTransport(&transport); }
  ~TransportScope() { SetUsbTransport(nullptr); }
  TransportScope(const TransportScope&) = delete;
  TransportScope& operator=(const TransportScope&) = delete;
};

}  // namespace sim
