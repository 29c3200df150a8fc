/*
 * The Windows half of the WinUSB layer binds "winusb.dll" once into a function table and publishes
 * it through an atomic pointer that every call reads; a table set for tests takes precedence.
 * OpenPid walks the GUID list, enumerates the present interfaces of each GUID, filters their
 * paths, then opens the first that CreateFileW and WinUsb_Initialize accept and hands both handles
 * to the caller. The transfer wrappers fail with -1 or false while no table is bound, so Load must
 * succeed before any of them reaches the device. Control transfers build vendor setup packets
 * addressed to the device with index 0.
 */
#include "scanner/usb_functions_win.h"

#undef LoadLibrary  // UsbDeviceDetector::LoadLibrary

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/console.h"
#include "base/path_text.h"
#include "scanner/ascii_text.h"
#include "scanner/usb_device_detector.h"
#include "scanner/winusb_transport.h"

namespace {

// Interfaces beyond the sixteenth of one GUID are never looked at.
constexpr DWORD kMaxInterfacesPerGuid = 16;
// The interface-detail buffer: 1024 bytes, 512 characters.
constexpr DWORD kDetailBytes = 1024;

// The static lifetime keeps g_bound, which points into table once set, valid for the whole
// process; loaded and table change only under the lock.
struct WinUsbBinding {
  std::mutex lock;
  bool loaded = false;
  WinUsbFunctions table{};
};

WinUsbBinding& Binding() {
  static WinUsbBinding binding;
  return binding;
}

// Set once by Load after every slot is bound; null until then.
std::atomic<const WinUsbFunctions*> g_bound{nullptr};
// Set by SetWinUsbForTest and checked before g_bound.
std::atomic<const WinUsbFunctions*> g_override{nullptr};

// Vendor requests to the device itself, index 0.
constexpr UCHAR kHostToDevice = 0x40;
constexpr UCHAR kDeviceToHost = 0xC0;

// Length is narrowed to 16 bits here; ControlOut and ControlIn reject lengths outside 0 to 0xFFFF
// before any transfer uses the packet.
WINUSB_SETUP_PACKET VendorSetup(UCHAR requestType, uint8_t request, uint16_t value, int32_t length) {
  WINUSB_SETUP_PACKET setup{};
  setup.RequestType = requestType;
  setup.Request = request;
  setup.Value = value;
  setup.Index = 0;
  setup.Length = static_cast<USHORT>(length);
  return setup;
}

template <class Fn>
bool Bind(void* module, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(UsbDeviceDetector::GetProcAddressAnsi(
      module, reinterpret_cast<const uint8_t*>(name), std::char_traits<char>::length(name)));
  return slot != nullptr;
}

// A plain byte copy is enough because GuidBytes already holds the system's in-memory layout.
GUID ToGuid(const GuidBytes& bytes) {
  GUID guid;
  static_assert(sizeof guid == sizeof bytes);
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

}  // namespace

const WinUsbFunctions* BoundWinUsb() {
  // The test table shadows the bound one even after Load has succeeded.
  const WinUsbFunctions* table = g_override.load(std::memory_order_acquire);
  return table != nullptr ? table : g_bound.load(std::memory_order_acquire);
}

void SetWinUsbForTest(const WinUsbFunctions* table) { g_override.store(table, std::memory_order_release); }

// The && chain stops at the first missing name, leaving later slots untouched.
bool BindWinUsbFunctions(void* module, WinUsbFunctions& t) {
  // All fourteen must be there, although the driver calls only seven of them.
  return Bind(module, "WinUsb_Initialize", t.Initialize) && Bind(module, "WinUsb_Free", t.Free) &&
         Bind(module, "WinUsb_ControlTransfer", t.ControlTransfer) && Bind(module, "WinUsb_ReadPipe", t.ReadPipe) &&
         Bind(module, "WinUsb_WritePipe", t.WritePipe) &&
         Bind(module, "WinUsb_QueryInterfaceSettings", t.QueryInterfaceSettings) &&
         Bind(module, "WinUsb_QueryPipe", t.QueryPipe) && Bind(module, "WinUsb_SetPipePolicy", t.SetPipePolicy) &&
         Bind(module, "WinUsb_GetOverlappedResult", t.GetOverlappedResult) &&
         Bind(module, "WinUsb_AbortPipe", t.AbortPipe) && Bind(module, "WinUsb_ResetPipe", t.ResetPipe) &&
         Bind(module, "WinUsb_SetCurrentAlternateSetting", t.SetCurrentAlternateSetting) &&
         Bind(module, "WinUsb_GetDescriptor", t.GetDescriptor) &&
         Bind(module, "WinUsb_GetAssociatedInterface", t.GetAssociatedInterface);
}

bool WinUsbTransport::Load() {
  // Once a table is visible, from an earlier Load or a test override, only the setup library still
  // needs binding, and the lock is skipped.
  if (BoundWinUsb() != nullptr) return UsbDeviceDetector::BindSetupApi();
  WinUsbBinding& binding = Binding();
  std::lock_guard<std::mutex> hold(binding.lock);
  // A second caller that waited on the lock finds the first one's work done.
  if (binding.loaded) return true;
  if (!UsbDeviceDetector::BindSetupApi()) return false;
  // A failure here or in binding leaves loaded false, so a later Load tries again from the start.
  void* module = UsbDeviceDetector::LoadLibrary("winusb.dll");
  if (module == nullptr) return false;
  // The table is published only when complete: entries bound before a missing one are never called.
  WinUsbFunctions table{};
  if (!BindWinUsbFunctions(module, table)) return false;
  binding.table = table;
  binding.loaded = true;
  // The release store pairs with the acquire in BoundWinUsb, so a thread that sees the pointer
  // also sees every filled slot.
  g_bound.store(&binding.table, std::memory_order_release);
  return true;
}

UsbHandles WinUsbTransport::OpenPid(const std::string& filter, std::string& devicePath) {
  devicePath.clear();
  // The count is read once; a GUID added during the walk is not tried.
  const int32_t count = GuidCount();
  Console::WriteLine("  [WINUSB] OpenPid filter=" + filter + " guidCount=" + std::to_string(count));
  const SetupApiFunctions* api = BoundSetupApi();
  const WinUsbFunctions* usb = BoundWinUsb();
  if (api == nullptr || usb == nullptr) {
    Console::WriteLine("  [WINUSB] OpenPid: no device found");
    return {};
  }
  for (int32_t i = 0; i < count; ++i) {
    const std::optional<GuidBytes> entry = GuidAt(i);
    if (!entry) {
      Console::WriteLine("  [WINUSB]   guid[" + std::to_string(i) + "] = null");
      continue;
    }
    Console::WriteLine("  [WINUSB]   guid[" + std::to_string(i) + "] = " + GuidToString(*entry));
    const GUID guid = ToGuid(*entry);
    // Only present devices exposing this interface class are listed; a failed list moves on to the
    // next GUID.
    HDEVINFO list = api->GetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) {
      Console::WriteLine("  [WINUSB]   SetupDiGetClassDevsW FAILED");
      continue;
    }
    for (DWORD k = 0; k < kMaxInterfacesPerGuid; ++k) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;
      if (!api->EnumDeviceInterfaces(list, nullptr, &guid, k, &data)) {
        Console::WriteLine("  [WINUSB]   EnumDeviceInterfaces: " + std::to_string(k) + " interfaces found");
        break;
      }
      DWORD required = 0;
      // This first call only sizes: it reports the required byte count in required without filling
      // a buffer.
      api->GetDeviceInterfaceDetailW(list, &data, nullptr, 0, &required, nullptr);
      // The comparison is in bytes against 1024; the log's 512 is the same limit in characters.
      if (required > kDetailBytes) {
        Console::WriteLine("  [WINUSB]   DetailW reqSize=" + std::to_string(required) + " > 512, skip");
        continue;
      }
      alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_W) BYTE buffer[kDetailBytes] = {};
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
      // cbSize must be the size of the fixed structure, not of the whole buffer.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!api->GetDeviceInterfaceDetailW(list, &data, detail, kDetailBytes, nullptr, nullptr)) {
        Console::WriteLine("  [WINUSB]   DetailW call FAILED");
        continue;
      }
      // The zeroed buffer keeps the path terminated even when the system filled it to the last character.
      buffer[kDetailBytes - 2] = buffer[kDetailBytes - 1] = 0;
      const std::wstring widePath(detail->DevicePath);
      const std::string path = PathToUtf8(std::filesystem::path(widePath));
      Console::WriteLine("  [WINUSB]   path: " + path);
      // An empty filter accepts every path; otherwise any case-insensitive substring of the UTF-8
      // path, such as a product id, selects the device.
      if (!filter.empty() && !ContainsIgnoringAsciiCase(path, filter)) {
        Console::WriteLine("  [WINUSB]   filter mismatch, skip");
        continue;
      }
      // WinUSB needs the file opened with FILE_FLAG_OVERLAPPED; both share flags let other openers
      // of the device coexist.
      HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        Console::WriteLine("  [WINUSB]   CreateFileW FAILED err=" + std::to_string(GetLastError()));
        continue;
      }
      WINUSB_INTERFACE_HANDLE winUsb = nullptr;
      // On success the device list is destroyed here, and the caller owns both handles and
      // releases them with Close.
      if (usb->Initialize(file, &winUsb)) {
        Console::WriteLine("  [WINUSB]   OPENED OK");
        api->DestroyDeviceInfoList(list);
        devicePath = path;
        return {file, winUsb};
      }
      Console::WriteLine("  [WINUSB]   WinUsb_Initialize FAILED err=" + std::to_string(GetLastError()));
      // A handle WinUSB would not take is closed and the search continues with the next interface.
      CloseHandle(file);
    }
    api->DestroyDeviceInfoList(list);
  }
  Console::WriteLine("  [WINUSB] OpenPid: no device found");
  return {};
}

// With no table bound the interface handle is not freed, but the file handle is still closed.
void WinUsbTransport::Close(void* fileHandle, void* winUsbHandle) {
  const WinUsbFunctions* usb = BoundWinUsb();
  if (winUsbHandle != nullptr && usb != nullptr) usb->Free(winUsbHandle);
  if (fileHandle != nullptr && fileHandle != INVALID_HANDLE_VALUE) CloseHandle(fileHandle);
}

int32_t WinUsbTransport::ControlOut(void* winUsbHandle, uint8_t request, uint16_t value, const uint8_t* buffer,
                                    int32_t length) {
  const WinUsbFunctions* usb = BoundWinUsb();
  // Request type 0x40 means a vendor request, host to device, with the device as recipient.
  const WINUSB_SETUP_PACKET setup = VendorSetup(kHostToDevice, request, value, length);
  ULONG transferred = 0;
  // WinUSB does not write into an OUT buffer; its signature is simply not const.
  if (usb != nullptr && length >= 0 && length <= 0xFFFF &&
      usb->ControlTransfer(winUsbHandle, setup, const_cast<PUCHAR>(buffer), static_cast<ULONG>(length), &transferred,
                           nullptr)) {
    return 0;
  }
  Console::WriteLine(ControlOutFailureText(request, value, length, GetLastError()));
  return -1;
}

int32_t WinUsbTransport::ControlIn(void* winUsbHandle, uint8_t request, uint16_t value, uint8_t* buffer,
                                   int32_t length) {
  const WinUsbFunctions* usb = BoundWinUsb();
  // Unlike ControlOut, nothing is logged here; success returns the byte count the device actually
  // sent, which can be less than length.
  if (usb == nullptr || length < 0 || length > 0xFFFF) return -1;
  const WINUSB_SETUP_PACKET setup = VendorSetup(kDeviceToHost, request, value, length);
  ULONG transferred = 0;
  if (!usb->ControlTransfer(winUsbHandle, setup, buffer, static_cast<ULONG>(length), &transferred, nullptr)) {
    return -1;
  }
  return static_cast<int32_t>(transferred);
}

int32_t WinUsbTransport::ReadPipe(void* winUsbHandle, uint8_t pipeId, uint8_t* buffer, int32_t length,
                                  uint32_t& transferred) {
  // Zeroed first so every early failure reports 0; after the call it carries WinUSB's count, also
  // when the read failed.
  transferred = 0;
  const WinUsbFunctions* usb = BoundWinUsb();
  if (usb == nullptr || length < 0) return -1;
  ULONG count = 0;
  const BOOL ok = usb->ReadPipe(winUsbHandle, pipeId, buffer, static_cast<ULONG>(length), &count, nullptr);
  transferred = count;
  return ok ? 0 : -1;
}

int32_t WinUsbTransport::WritePipe(void* winUsbHandle, uint8_t pipeId, const uint8_t* buffer, int32_t length,
                                   uint32_t& transferred) {
  transferred = 0;
  const WinUsbFunctions* usb = BoundWinUsb();
  if (usb == nullptr || length < 0) return -1;
  ULONG count = 0;
  const BOOL ok =
      usb->WritePipe(winUsbHandle, pipeId, const_cast<PUCHAR>(buffer), static_cast<ULONG>(length), &count, nullptr);
  transferred = count;
  return ok ? 0 : -1;
}

bool WinUsbTransport::ResetPipe(void* winUsbHandle, uint8_t pipeId) {
  const WinUsbFunctions* usb = BoundWinUsb();
  // False both when nothing is bound and when WinUSB refuses the reset.
  return usb != nullptr && usb->ResetPipe(winUsbHandle, pipeId);
}

bool WinUsbTransport::SetPipePolicy(void* winUsbHandle, uint8_t pipeId, uint32_t policy, uint32_t value) {
  const WinUsbFunctions* usb = BoundWinUsb();
  ULONG policyValue = value;
  // Every policy value is passed as a 4-byte ULONG together with that size.
  return usb != nullptr && usb->SetPipePolicy(winUsbHandle, pipeId, policy, sizeof policyValue, &policyValue);
}
