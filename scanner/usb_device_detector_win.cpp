/*
 * Implements the detector on Windows. It loads setupapi.dll from the system folder, binds its six
 * functions once into a process-wide table, and walks present devices for the scanner's first
 * hardware id. The table is published through an atomic pointer only after every slot is filled. A
 * test table, when set, takes precedence in every lookup, so BoundSetupApi needs no lock.
 * LoadLibrary keeps the system error per thread for LastLoadError.
 */
#include "scanner/usb_functions_win.h"

#undef LoadLibrary  // the detector's own operation of that name; the system's is called as LoadLibraryW

#include <atomic>
#include <mutex>

#include "base/path_text.h"
#include "scanner/usb_device_detector.h"

namespace {

// Each property is read into a zeroed buffer of this many bytes (256 UTF-16 units); a property too
// long for it fails the read.
constexpr DWORD kPropertyBytes = 512;

// Per thread, so a load on one thread never overwrites the error another thread is about to read.
thread_local DWORD t_lastLoadError = 0;

struct SetupBinding {
  std::mutex lock;
  bool bound = false;
  SetupApiFunctions table{};
};

// A function-local static is built on first use, with its initialisation made thread-safe by the
// language.
SetupBinding& Binding() {
  static SetupBinding binding;
  return binding;
}

// Set only after all six slots are bound; the release store paired with acquire loads makes a
// reader that sees it non-null see a complete table.
std::atomic<const SetupApiFunctions*> g_bound{nullptr};
std::atomic<const SetupApiFunctions*> g_override{nullptr};

template <class Fn>
bool Bind(void* module, const char* name, Fn& slot) {
  // Casts the untyped export address to the slot's own pointer type; a missing export leaves the
  // slot null and returns false.
  slot = reinterpret_cast<Fn>(UsbDeviceDetector::GetProcAddress(module, name));
  return slot != nullptr;
}

// The first string of a REG_MULTI_SZ property read into a zeroed buffer; a string that fills the buffer without a
// terminator is cut at its end.
std::string FirstString(const BYTE* bytes, DWORD size) {
  const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes);
  // The byte size becomes a count of UTF-16 units (512 bytes give 256). The loop stops at the
  // first NUL or at that limit.
  const size_t limit = size / sizeof(wchar_t);
  size_t length = 0;
  while (length < limit && text[length] != L'\0') ++length;
  return PathToUtf8(std::filesystem::path(std::wstring(text, length)));
}

}  // namespace

const SetupApiFunctions* BoundSetupApi() {
  const SetupApiFunctions* table = g_override.load(std::memory_order_acquire);
  return table != nullptr ? table : g_bound.load(std::memory_order_acquire);
}

void SetSetupApiForTest(const SetupApiFunctions* table) { g_override.store(table, std::memory_order_release); }

void* PlatformGetProcAddress(void* module, const char* exportName) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), exportName));
}

void* UsbDeviceDetector::LoadLibrary(const std::string& fileName) {
  // From the system folder only, so that a DLL of the same name beside the program or in the current folder is
  // never picked up.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  // A return of MAX_PATH or more means the buffer was too small, since the value is then the size
  // needed; both cases give null with the error kept.
  if (length == 0 || length >= MAX_PATH) {
    t_lastLoadError = GetLastError();
    return nullptr;
  }
  const std::wstring path = std::wstring(folder, length) + L"\\" + PathFromUtf8(fileName).wstring();
  HMODULE module = LoadLibraryW(path.c_str());
  // Reset to 0 on success so that LastLoadError never reports an earlier failure.
  t_lastLoadError = module == nullptr ? GetLastError() : 0;
  return module;
}

uint32_t UsbDeviceDetector::LastLoadError() { return t_lastLoadError; }

bool UsbDeviceDetector::BindSetupApi() {
  // The lock-free check covers the common case. The check under the lock stops two racing threads
  // from both loading and binding.
  if (BoundSetupApi() != nullptr) return true;
  SetupBinding& binding = Binding();
  std::lock_guard<std::mutex> hold(binding.lock);
  if (binding.bound) return true;
  void* module = LoadLibrary("setupapi.dll");
  // Nothing is marked bound on failure, so the next call tries the whole binding again and a
  // partly filled table is never published.
  if (module == nullptr) return false;
  SetupApiFunctions& t = binding.table;
  if (!Bind(module, "SetupDiGetClassDevsW", t.GetClassDevsW) ||
      !Bind(module, "SetupDiEnumDeviceInterfaces", t.EnumDeviceInterfaces) ||
      !Bind(module, "SetupDiGetDeviceInterfaceDetailW", t.GetDeviceInterfaceDetailW) ||
      !Bind(module, "SetupDiDestroyDeviceInfoList", t.DestroyDeviceInfoList) ||
      !Bind(module, "SetupDiEnumDeviceInfo", t.EnumDeviceInfo) ||
      !Bind(module, "SetupDiGetDeviceRegistryPropertyW", t.GetDeviceRegistryPropertyW)) {
    return false;
  }
  binding.bound = true;
  g_bound.store(&binding.table, std::memory_order_release);
  return true;
}

std::optional<UsbDeviceInfo> UsbDeviceDetector::Detect() {
  if (!BindSetupApi()) return std::nullopt;
  const SetupApiFunctions& api = *BoundSetupApi();
  // All device classes, only those present now.
  HDEVINFO list = api.GetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (list == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<UsbDeviceInfo> found;
  try {
    for (DWORD index = 0;; ++index) {
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!api.EnumDeviceInfo(list, index, &device)) break;
      // Aligned so that FirstString can read the bytes as wchar_t.
      alignas(wchar_t) BYTE ids[kPropertyBytes] = {};
      DWORD type = 0, required = 0;
      if (!api.GetDeviceRegistryPropertyW(list, &device, SPDRP_HARDWAREID, &type, ids, sizeof ids, &required)) {
        continue;
      }
      // Only the first hardware id counts: a device that names the scanner further down is not the scanner.
      const std::string hardwareId = FirstString(ids, sizeof ids);
      const std::optional<std::string> model = ModelOfHardwareId(hardwareId);
      if (!model) continue;
      alignas(wchar_t) BYTE location[kPropertyBytes] = {};
      std::optional<std::string> locationInfo;
      if (api.GetDeviceRegistryPropertyW(list, &device, SPDRP_LOCATION_INFORMATION, &type, location,
                                         sizeof location, &required) &&
          required > 2) {
        locationInfo = FirstString(location, sizeof location);
      }
      found = UsbDeviceInfo{*model, hardwareId, locationInfo};
      break;
    }
  } catch (...) {
    // Any exception during the walk means no device, and the list is still destroyed below.
    found.reset();
  }
  api.DestroyDeviceInfoList(list);
  return found;
}
