/*
 * Fakes the six SetupDi calls and fourteen WinUSB calls over one global state that the SimTables
 * constructor fills and its destructor clears, and installs both tables as the driver's test
 * overrides. A device list is a heap DeviceList built from the scanner's present devices plus the
 * test's other devices. Enumeration indexes that list and stores the index in DevInst or in the
 * interface record's Reserved field, so the property and detail lookups can find the entry again.
 * Initialize maps a file handle back to a device by file identity, and the sim's handle number
 * then travels as the WinUSB handle into every transfer.
 */
#include "tests/scanner/sim/sim_tables_win.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "base/path_text.h"

namespace sim {

namespace {

// One row of a device list: hardwareIds is reported as a multi-string, location only when it is
// present, and guid is what class filtering and interface enumeration compare against.
struct Entry {
  std::vector<std::string> hardwareIds;
  std::optional<std::string> location;
  GuidBytes guid{};
  std::string simPath;   // the sim's own name of the device; empty for other devices
  std::wstring filePath;  // what SetupDi hands out as the device path
};

struct DeviceList {
  std::vector<Entry> entries;
};

// Read by every table function, which dereference scanner, so they work only while a SimTables
// instance is alive.
struct State {
  SimScanner* scanner = nullptr;
  std::string folder;
  std::vector<OtherDevice> others;
};

State g_state;

std::wstring Wide(const std::string& text) { return PathFromUtf8(text).wstring(); }

// The file that stands for a device: the device name without the "\\?\" prefix, in the test's folder.
std::wstring FileFor(const std::string& simPath) {
  std::string name = simPath;
  if (name.rfind("\\\\?\\", 0) == 0) name = name.substr(4);
  return Wide(g_state.folder + "\\" + name);
}

// Builds the list in this order: the other devices marked beforeTheScanner, then each present
// scanner device, then the remaining others. Other devices get no location, a zero GUID and empty
// paths.
std::vector<Entry> Present() {
  std::vector<Entry> entries;
  const auto addOthers = [&](bool before) {
    for (const OtherDevice& other : g_state.others) {
      if (other.beforeTheScanner == before) entries.push_back({other.hardwareIds, std::nullopt, {}, "", L""});
    }
  };
  addOthers(true);
  for (const SimScanner::Device& device : g_state.scanner->PresentDevices()) {
    // A scanner device reports its own hardware id first and, as a second id, one of two fixed ids
    // chosen by whether it is in its boot personality.
    entries.push_back({{device.hardwareId, device.boot ? "USB\\VID_0F05&PID_F235" : "USB\\VID_0F05&PID_F135"},
                       device.location, device.guid, device.path, FileFor(device.path)});
  }
  addOthers(false);
  return entries;
}

// Sets the thread's last error and returns FALSE, the way the real SetupDi and WinUSB calls report
// failure.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Entries are moved out of a fresh Present() snapshot, so a list does not change when devices come
// or go later.
HDEVINFO WINAPI GetClassDevs(const GUID* classGuid, PCWSTR, HWND, DWORD flags) {
  auto list = std::make_unique<DeviceList>();
  for (Entry& entry : Present()) {
    // With DIGCF_ALLCLASSES every entry is kept. Otherwise only scanner entries whose GUID matches
    // classGuid byte for byte are kept, and only when DIGCF_DEVICEINTERFACE is set.
    if (flags & DIGCF_ALLCLASSES) {
      list->entries.push_back(std::move(entry));
    } else if ((flags & DIGCF_DEVICEINTERFACE) && classGuid != nullptr && !entry.simPath.empty() &&
               std::memcmp(classGuid, entry.guid.data(), sizeof(GUID)) == 0) {
      list->entries.push_back(std::move(entry));
    }
  }
  // The caller owns the list until DestroyList deletes it.
  return list.release();
}

BOOL WINAPI DestroyList(HDEVINFO list) {
  delete static_cast<DeviceList*>(list);
  return TRUE;
}

// DevInst holds only the index, which is what GetProperty uses to find the entry; an index past
// the end gives ERROR_NO_MORE_ITEMS, which ends the caller's enumeration loop.
BOOL WINAPI EnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA data) {
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (index >= static_cast<DeviceList*>(list)->entries.size()) return Fail(ERROR_NO_MORE_ITEMS);
  data->DevInst = index;
  return TRUE;
}

BOOL WINAPI GetProperty(HDEVINFO list, PSP_DEVINFO_DATA data, DWORD property, PDWORD type, PBYTE buffer, DWORD size,
                        PDWORD required) {
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  // at() throws if DevInst was not set by EnumDeviceInfo on this same list.
  const Entry& entry = static_cast<DeviceList*>(list)->entries.at(data->DevInst);
  std::wstring value;
  if (property == SPDRP_HARDWAREID) {
    // Each id ends with its own NUL and the list with one more. Two ids of 4 and 5 characters
    // therefore take (5 + 6 + 1) * 2 = 24 bytes.
    for (const std::string& id : entry.hardwareIds) value += Wide(id) + L'\0';
    value += L'\0';
    if (type != nullptr) *type = REG_MULTI_SZ;
  } else if (property == SPDRP_LOCATION_INFORMATION && entry.location) {
    value = Wide(*entry.location) + L'\0';
    if (type != nullptr) *type = REG_SZ;
  } else {
    return Fail(ERROR_INVALID_DATA);
  }
  const DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  // required is set before the size check, so the two-call pattern works: first a null buffer to
  // learn the size, then a buffer of that size.
  if (required != nullptr) *required = bytes;
  if (buffer == nullptr || size < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, value.data(), bytes);
  return TRUE;
}

// The device and GUID arguments are ignored: index runs over the whole list, and Reserved keeps it
// for GetDetail.
BOOL WINAPI EnumInterfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                           PSP_DEVICE_INTERFACE_DATA data) {
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  const DeviceList& devices = *static_cast<DeviceList*>(list);
  if (index >= devices.entries.size()) return Fail(ERROR_NO_MORE_ITEMS);
  std::memcpy(&data->InterfaceClassGuid, devices.entries[index].guid.data(), sizeof(GUID));
  data->Flags = SPINT_ACTIVE;
  data->Reserved = index;
  return TRUE;
}

BOOL WINAPI GetDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                      DWORD size, PDWORD required, PSP_DEVINFO_DATA) {
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  const Entry& entry = static_cast<DeviceList*>(list)->entries.at(data->Reserved);
  // DevicePath starts at its field offset and holds the path plus its NUL in UTF-16. With
  // DevicePath at offset 4, a 20-character path needs 4 + 21 * 2 = 46 bytes.
  const DWORD bytes =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (entry.filePath.size() + 1) * 2);
  if (required != nullptr) *required = bytes;
  if (detail == nullptr || size < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // cbSize is checked only after the size test, so a call that just queries the size need not fill
  // it. It must equal the fixed struct size, not the buffer size.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
  std::memcpy(detail->DevicePath, entry.filePath.c_str(), (entry.filePath.size() + 1) * 2);
  return TRUE;
}

// Which device a file handle was opened on: the file's identity against the two device files.
std::optional<std::string> DeviceOfFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  // File index and volume serial identify a file whatever path opened it. Both personalities'
  // files are tried, the boot one first.
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  for (const bool boot : {true, false}) {
    const std::string simPath = g_state.scanner->DevicePath(boot);
    // Opened with no access rights and with read and write sharing, so that it does not clash with
    // the caller's open handle on the same file.
    HANDLE other =
        CreateFileW(FileFor(simPath).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION otherInfo;
    const bool same = GetFileInformationByHandle(other, &otherInfo) && otherInfo.nFileIndexLow == info.nFileIndexLow &&
                      otherInfo.nFileIndexHigh == info.nFileIndexHigh &&
                      otherInfo.dwVolumeSerialNumber == info.dwVolumeSerialNumber;
    CloseHandle(other);
    if (same) return simPath;
  }
  return std::nullopt;
}

// The sim's handle number travels unchanged in the pointer bits; Initialize does the reverse cast.
uint64_t Number(WINUSB_INTERFACE_HANDLE handle) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)); }

BOOL WINAPI Initialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  const std::optional<std::string> device = DeviceOfFile(file);
  // A file that is neither device file is not a scanner. When the sim refuses to open a matched
  // device, the call reports ERROR_DEVICE_NOT_CONNECTED.
  if (!device) return Fail(ERROR_NOT_SUPPORTED);
  const std::optional<uint64_t> number = g_state.scanner->Open(*device);
  if (!number) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  *handle = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(static_cast<uintptr_t>(*number));
  return TRUE;
}

BOOL WINAPI Free(WINUSB_INTERFACE_HANDLE handle) {
  g_state.scanner->Close(Number(handle));
  return TRUE;
}

BOOL WINAPI ControlTransfer(WINUSB_INTERFACE_HANDLE handle, WINUSB_SETUP_PACKET setup, PUCHAR buffer, ULONG length,
                            PULONG transferred, LPOVERLAPPED) {
  // Only two request types are served: 0x40 (vendor, host to device) and 0xC0 (vendor, device to
  // host). Any other type fails with ERROR_INVALID_PARAMETER.
  if (setup.RequestType == 0x40) {
    if (!g_state.scanner->ControlOut(Number(handle), setup.Request, setup.Value, buffer, length)) {
      return Fail(ERROR_GEN_FAILURE);
    }
    // An accepted out transfer counts as fully sent.
    if (transferred != nullptr) *transferred = length;
    return TRUE;
  }
  if (setup.RequestType == 0xC0) {
    // A negative count from the sim means failure; otherwise it is the number of bytes placed in
    // buffer.
    const int32_t count = g_state.scanner->ControlIn(Number(handle), setup.Request, setup.Value, buffer, length);
    if (count < 0) return Fail(ERROR_GEN_FAILURE);
    if (transferred != nullptr) *transferred = static_cast<ULONG>(count);
    return TRUE;
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL WINAPI ReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG transferred,
                     LPOVERLAPPED) {
  uint32_t count = 0;
  // transferred is written even on failure, so a partial read reports what arrived; a failed read
  // shows up as a timeout.
  const bool ok = g_state.scanner->ReadPipe(Number(handle), pipe, buffer, length, count);
  if (transferred != nullptr) *transferred = count;
  return ok ? TRUE : Fail(ERROR_SEM_TIMEOUT);
}

BOOL WINAPI WritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length, PULONG transferred,
                      LPOVERLAPPED) {
  uint32_t count = 0;
  const bool ok = g_state.scanner->WritePipe(Number(handle), pipe, buffer, length, count);
  if (transferred != nullptr) *transferred = count;
  return ok ? TRUE : Fail(ERROR_GEN_FAILURE);
}

BOOL WINAPI ResetPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) {
  return g_state.scanner->ResetPipe(Number(handle), pipe) ? TRUE : Fail(ERROR_GEN_FAILURE);
}

BOOL WINAPI SetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG policy, ULONG length, PVOID value) {
  // The policy value must be exactly one ULONG, which is passed to the sim by value.
  if (length != sizeof(ULONG) || value == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return g_state.scanner->SetPipePolicy(Number(handle), pipe, policy, *static_cast<ULONG*>(value))
             ? TRUE
             : Fail(ERROR_GEN_FAILURE);
}

// Bound as the system's are, and never called by the driver.
BOOL WINAPI QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE, UCHAR, PUSB_INTERFACE_DESCRIPTOR) {
  return Fail(ERROR_NOT_SUPPORTED);
}
BOOL WINAPI QueryPipe(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, PWINUSB_PIPE_INFORMATION) {
  return Fail(ERROR_NOT_SUPPORTED);
}
BOOL WINAPI GetOverlappedResult(WINUSB_INTERFACE_HANDLE, LPOVERLAPPED, LPDWORD, BOOL) {
  return Fail(ERROR_NOT_SUPPORTED);
}
BOOL WINAPI AbortPipe(WINUSB_INTERFACE_HANDLE, UCHAR) { return Fail(ERROR_NOT_SUPPORTED); }
BOOL WINAPI SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE, UCHAR) { return Fail(ERROR_NOT_SUPPORTED); }
BOOL WINAPI GetDescriptor(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, USHORT, PUCHAR, ULONG, PULONG) {
  return Fail(ERROR_NOT_SUPPORTED);
}
BOOL WINAPI GetAssociatedInterface(WINUSB_INTERFACE_HANDLE, UCHAR, PWINUSB_INTERFACE_HANDLE) {
  return Fail(ERROR_NOT_SUPPORTED);
}

void CreateDeviceFile(const std::string& simPath) {
  // Created empty, replacing any earlier file, and closed at once; only its existence and identity
  // matter to DeviceOfFile.
  HANDLE file = CreateFileW(FileFor(simPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

const SetupApiFunctions& SimTables::SetupApi() {
  // The entries bind by position to SetupApiFunctions' members, so their order must match that
  // struct's declaration.
  static const SetupApiFunctions table = {GetClassDevs, EnumInterfaces, GetDetail,
                                          DestroyList,  EnumDeviceInfo, GetProperty};
  return table;
}

const WinUsbFunctions& SimTables::WinUsb() {
  static const WinUsbFunctions table = {Initialize, Free,          ControlTransfer,     ReadPipe,
                                        WritePipe,  QueryInterfaceSettings, QueryPipe,   SetPipePolicy,
                                        GetOverlappedResult,   AbortPipe,     ResetPipe, SetCurrentAlternateSetting,
                                        GetDescriptor,         GetAssociatedInterface};
  return table;
}

SimTables::SimTables(SimScanner& scanner, const std::string& folder, std::vector<OtherDevice> others) {
  // Replaces any earlier state, so a second live instance would take over the tables of the first.
  g_state = {&scanner, folder, std::move(others)};
  // Both personalities' files exist from the start, so that a booted scanner can be opened when it comes back.
  CreateDeviceFile(scanner.DevicePath(true));
  CreateDeviceFile(scanner.DevicePath(false));
  // Installed only after both device files exist, so the driver never sees a device whose file is
  // missing.
  SetSetupApiForTest(&SetupApi());
  SetWinUsbForTest(&WinUsb());
}

SimTables::~SimTables() {
  // The overrides are removed before the state is cleared, so the driver stops reaching these
  // functions before scanner becomes null.
  SetSetupApiForTest(nullptr);
  SetWinUsbForTest(nullptr);
  g_state = {};
}

}  // namespace sim
