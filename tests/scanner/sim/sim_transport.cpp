/*
 * Serves the transport interface straight from the SimScanner, with no SetupDi or WinUSB calls in
 * between. OpenPid checks each GUID the WinUSB layer holds, in order, and opens the first present
 * device under that GUID whose path passes the filter. It returns the sim's handle number as both
 * handles. Every transfer then passes that number to the scanner, and Close releases it.
 */
#include "tests/scanner/sim/sim_transport.h"

#include "base/console.h"
#include "scanner/ascii_text.h"
#include "scanner/winusb_transport.h"

namespace sim {

namespace {
// The top bit of a pointer-sized integer. On a 64-bit build, handle 5 gives file handle
// 0x8000000000000005 and interface handle 5, so the two never compare equal.
constexpr uintptr_t kFileBit = uintptr_t{1} << (sizeof(uintptr_t) * 8 - 1);
}  // namespace

UsbHandles SimTransport::OpenPid(const std::string& filter, std::string& devicePath) {
  devicePath.clear();
  Console::WriteLine("  [WINUSB] OpenPid filter=" + filter + " guidCount=" + std::to_string(WinUsbTransport::GuidCount()));
  const std::vector<SimScanner::Device> devices = scanner_.PresentDevices();
  for (int32_t i = 0; i < WinUsbTransport::GuidCount(); ++i) {
    const std::optional<GuidBytes> guid = WinUsbTransport::GuidAt(i);
    Console::WriteLine("  [WINUSB]   guid[" + std::to_string(i) + "] = " + WinUsbTransport::GuidToString(*guid));
    int found = 0;
    for (const SimScanner::Device& device : devices) {
      if (device.guid != *guid) continue;
      ++found;
      Console::WriteLine("  [WINUSB]   path: " + device.path);
      // An empty filter accepts any path; otherwise the filter must occur in the path, ignoring
      // ASCII case.
      if (!filter.empty() && !ContainsIgnoringAsciiCase(device.path, filter)) {
        Console::WriteLine("  [WINUSB]   filter mismatch, skip");
        continue;
      }
      const std::optional<uint64_t> handle = scanner_.Open(device.path);
      // A device the sim refuses to open is passed over, and the search goes on with the next one.
      if (!handle) continue;
      Console::WriteLine("  [WINUSB]   OPENED OK");
      devicePath = device.path;
      return {reinterpret_cast<void*>(static_cast<uintptr_t>(*handle) | kFileBit),
              reinterpret_cast<void*>(static_cast<uintptr_t>(*handle))};
    }
    // Reached only when no device under this GUID was opened; found also counts devices that were
    // skipped.
    Console::WriteLine("  [WINUSB]   EnumDeviceInterfaces: " + std::to_string(found) + " interfaces found");
  }
  Console::WriteLine("  [WINUSB] OpenPid: no device found");
  return {};
}

void SimTransport::Close(const UsbHandles& handles) {
  // Only the interface handle is closed, because the file handle carries the same number.
  if (handles.Interface != nullptr) scanner_.Close(Number(handles.Interface));
}

int32_t SimTransport::ControlOut(void* handle, uint8_t request, uint16_t value, const uint8_t* buffer,
                                 int32_t length) {
  // The transport's convention is 0 for success and -1 for failure.
  if (scanner_.ControlOut(Number(handle), request, value, buffer, static_cast<uint32_t>(length))) return 0;
  Console::WriteLine(ControlOutFailureText(request, value, length, 31));  // ERROR_GEN_FAILURE, as a stall reads
  return -1;
}

int32_t SimTransport::ControlIn(void* handle, uint8_t request, uint16_t value, uint8_t* buffer, int32_t length) {
  // The sim's byte count, or its negative failure value, passes through unchanged.
  return scanner_.ControlIn(Number(handle), request, value, buffer, static_cast<uint32_t>(length));
}

int32_t SimTransport::ReadPipe(void* handle, uint8_t pipeId, uint8_t* buffer, int32_t length, uint32_t& transferred) {
  return scanner_.ReadPipe(Number(handle), pipeId, buffer, static_cast<uint32_t>(length), transferred) ? 0 : -1;
}

int32_t SimTransport::WritePipe(void* handle, uint8_t pipeId, const uint8_t* buffer, int32_t length,
                                uint32_t& transferred) {
  return scanner_.WritePipe(Number(handle), pipeId, buffer, static_cast<uint32_t>(length), transferred) ? 0 : -1;
}

bool SimTransport::ResetPipe(void* handle, uint8_t pipeId) { return scanner_.ResetPipe(Number(handle), pipeId); }

bool SimTransport::SetPipePolicy(void* handle, uint8_t pipeId, uint32_t policy, uint32_t value) {
  return scanner_.SetPipePolicy(Number(handle), pipeId, policy, value);
}

}  // namespace sim
