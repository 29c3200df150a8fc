// The stand-in vendor server as a registered in-process COM server: class factory, registration with threading
// model "Both", and its behaviour read from "standin-control.txt" beside the DLL at every object creation. Every
// call goes to "standin-journal.txt" beside it, one line each, for the tests to read.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>

#include "base/path_text.h"
#include "scanner/vendor_interfaces.h"
#include "tests/vendor_standin/standin_roll.h"
#include "tests/vendor_standin/standin_server.h"

namespace {

HMODULE g_module = nullptr;
std::atomic<int32_t> g_serverLocks{0};
std::mutex g_lock;
// Objects keep a reference to the config they were made with: every config read stays alive with the process.
std::list<StandinConfig>* g_configs = nullptr;  // guarded by g_lock
StandinJournal* g_journal = nullptr;            // guarded by g_lock

constexpr VendorGuid kClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// SELFREG_E_CLASS, which WIN32_LEAN_AND_MEAN keeps out of the headers.
constexpr HRESULT kRegistrationFailed = static_cast<HRESULT>(0x80040201);
constexpr const wchar_t* kClassKey = L"CLSID\\{EA82986B-E47C-4C0F-97EA-FB50ED216D2E}";
constexpr const wchar_t* kServerKey = L"CLSID\\{EA82986B-E47C-4C0F-97EA-FB50ED216D2E}\\InprocServer32";

std::wstring ModulePath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_module, path, MAX_PATH);
  return path;
}

std::string BesideModule(const char* name) {
  std::wstring folder = ModulePath();
  folder.resize(folder.find_last_of(L'\\') + 1);
  return PathToUtf8(std::filesystem::path(folder)) + name;
}

std::string ReadControlText() {
  const HANDLE file = CreateFileW(PathFromUtf8(BesideModule("standin-control.txt")).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
  CloseHandle(file);
  return text;
}

StandinJournal& Journal() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_journal == nullptr) g_journal = new StandinJournal(BesideModule("standin-journal.txt"));
  return *g_journal;
}

// A control file that does not parse gives the default server: the tests see it from the journal. A changed
// control file starts a new scenario: the call numbers of its failure rules count from 1 again.
const StandinConfig& NewConfig() {
  static std::string lastText;
  const std::string text = ReadControlText();
  StandinConfig config;
  try {
    config = ParseStandinControl(text);
    if (!config.RollPath.empty()) UseStandinRoll(config, config.RollPath);
  } catch (...) {
    config = StandinConfig{};
  }
  StandinJournal& journal = Journal();
  std::lock_guard<std::mutex> hold(g_lock);
  if (text != lastText) {
    journal.Clear();
    lastText = text;
  }
  if (g_configs == nullptr) g_configs = new std::list<StandinConfig>;
  g_configs->push_back(std::move(config));
  return g_configs->back();
}

// The class factory: static, never freed, so its reference count is only bookkeeping.
struct FactorySlots {
  VendorUnknownSlots Unknown;
  VendorResult(NORVALE_COM_CALL* CreateInstance)(void* self, void* outer, const VendorGuid* iid, void** object);
  VendorResult(NORVALE_COM_CALL* LockServer)(void* self, int32_t lock);
};

VendorResult NORVALE_COM_CALL FactoryQueryInterface(void* self, const VendorGuid* iid, void** object) {
  if (*iid == VendorIds::kUnknown || *iid == kClassFactory) {
    *object = self;
    return kVendorOk;
  }
  *object = nullptr;
  return kVendorNoInterface;
}
uint32_t NORVALE_COM_CALL FactoryAddRef(void*) { return 2; }
uint32_t NORVALE_COM_CALL FactoryRelease(void*) { return 1; }

VendorResult NORVALE_COM_CALL FactoryCreateInstance(void*, void* outer, const VendorGuid* iid, void** object) {
  *object = nullptr;
  if (outer != nullptr) return static_cast<int32_t>(CLASS_E_NOAGGREGATION);
  return Standin::CreateServer(NewConfig(), Journal(), *iid, object);
}

VendorResult NORVALE_COM_CALL FactoryLockServer(void*, int32_t lock) {
  g_serverLocks.fetch_add(lock ? 1 : -1);
  return kVendorOk;
}

constexpr FactorySlots kFactorySlots{{FactoryQueryInterface, FactoryAddRef, FactoryRelease}, FactoryCreateInstance,
                                     FactoryLockServer};
struct Factory {
  const FactorySlots* Slots;
} g_factory{&kFactorySlots};

bool SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* object) {
  *object = nullptr;
  if (reinterpret_cast<const VendorGuid&>(classId) != VendorIds::kTlx) return CLASS_E_CLASSNOTAVAILABLE;
  return FactoryQueryInterface(&g_factory, reinterpret_cast<const VendorGuid*>(&iid), object);
}

STDAPI DllCanUnloadNow() {
  return Standin::LiveObjects() == 0 && g_serverLocks.load() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
  HKEY classKey = nullptr;
  HKEY serverKey = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, nullptr, 0, KEY_WRITE, nullptr, &classKey, nullptr) !=
      ERROR_SUCCESS) {
    return kRegistrationFailed;
  }
  bool ok = SetText(classKey, nullptr, L"TLX (stand-in)");
  RegCloseKey(classKey);
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, nullptr, 0, KEY_WRITE, nullptr, &serverKey, nullptr) !=
      ERROR_SUCCESS) {
    return kRegistrationFailed;
  }
  ok = SetText(serverKey, nullptr, ModulePath()) && SetText(serverKey, L"ThreadingModel", L"Both") && ok;
  RegCloseKey(serverKey);
  return ok ? S_OK : kRegistrationFailed;
}

STDAPI DllUnregisterServer() {
  RegDeleteKeyW(HKEY_CLASSES_ROOT, kServerKey);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, kClassKey);
  return S_OK;
}

// For the tests: references still held on stand-in objects in this process.
extern "C" int32_t StandinLiveReferences() { return Standin::LiveReferences(); }
