// The stand-in "winusb.dll": the simulated scanner behind the fourteen WinUsb functions, and behind the six SetupDi
// functions that the stand-in "setupapi.dll" forwards here, so both libraries see one scanner. Made on the first
// call from the file that the environment variable NORVALE_USB_SIM names (one "key=value" a line):
//   devices=<folder>   where the device files go (must exist)
//   journal=<file>     the scanner's journal, rewritten every 200 ms and at once when a handle is released, so
//                      that a program that ends right after its release leaves it complete
//   stream=<file>      the scan's bulk stream (a raw recording); air (its last readout again) follows it
//   dark=<file>, flat=<file>   the calibration's dark triplets and flat transfers
//   boot=1             the scanner shows up as its boot loader (F235) and must be sent its firmware first
//   chip=an2131        its controller is an AN2131 (default: an FX2)
//   fault=<name>       none | no-scanner | never-reenumerates (after the firmware) | unplug-at=<stream bytes> |
//                      motor-guard-at=<stream bytes> (the scanner's motor guard stops the film there, and the main
//                      controller answers its next three commands with an error)
//   replug-ms=<ms>     after an unplug-at fault, plugged back in this much later
//   pace-mb-s=<rate>   the image pipe delivers at most this many MB/s (default 40; 0: as fast as it is read), so
//                      the air after the film does not flow at memory speed while the eject runs
// Without the variable or its file the scanner is absent.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/path_text.h"
#include "tests/scanner/sim/sim_scanner.h"
#include "tests/scanner/sim/sim_tables_win.h"

namespace {

constexpr int64_t kStaleLead = 3 * 2000 * 8;  // bytes before the first readout, as a scanner's stream starts
constexpr uint8_t kMainController = 0x24;
constexpr uint8_t kControllerError = 4;  // a reply status that is neither done nor busy
constexpr int kErrorReplies = 3;

// The stream position at which a fault named "<name>=<bytes>" strikes; -1 when the script has no such fault.
int64_t FaultPosition(const std::string& fault, const std::string& name) {
  const std::string prefix = name + "=";
  return fault.rfind(prefix, 0) == 0 ? std::stoll(fault.substr(prefix.size())) : -1;
}

std::map<std::string, std::string> ReadConfig() {
  std::map<std::string, std::string> config;
  wchar_t name[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"NORVALE_USB_SIM", name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return config;
  std::ifstream in(std::filesystem::path(std::wstring(name, length)));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos) config[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return config;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The scanner, its tables and the journal writer; made once, never destroyed (the process ends without it).
struct StandIn {
  std::map<std::string, std::string> config;
  std::string journal;
  std::unique_ptr<sim::SimScanner> scanner;
  std::unique_ptr<sim::SimTables> tables;
  std::thread writer;
};

sim::Options OptionsOf(const std::map<std::string, std::string>& config) {
  sim::Options options;
  const auto get = [&](const char* key) {
    const auto it = config.find(key);
    return it == config.end() ? std::string() : it->second;
  };
  const std::vector<uint8_t> dark = FileBytes(get("dark"));
  options.darkTriplets.resize(dark.size() / 2);
  for (size_t i = 0; i < options.darkTriplets.size(); ++i) {
    options.darkTriplets[i] = static_cast<uint16_t>(dark[2 * i] | dark[2 * i + 1] << 8);
  }
  options.flatFrames = FileBytes(get("flat"));
  const std::vector<uint8_t> raw = FileBytes(get("stream"));
  options.scanStream.assign(kStaleLead, 0x22);
  options.scanStream.insert(options.scanStream.end(), raw.begin(), raw.end());
  options.repeatLastReadout = true;
  options.boot = get("boot") == "1";
  if (get("chip") == "an2131") options.chip = sim::Chip::An2131;
  if (get("fault") == "never-reenumerates") options.reenumerationChecks = -1;
  return options;
}

// One JSON object: the number of this writing (1, 2, ...), the state of the scanner and every packet the host wrote,
// in order.
std::string JournalText(sim::SimScanner& scanner, uint64_t writing) {
  std::ostringstream text;
  text << "{\"writing\": " << writing << ", \"leds_on\": " << (scanner.LedsOn() ? "true" : "false") << ", \"motor\": " << scanner.MotorDirection()
       << ", \"dx_scan\": " << (scanner.DxScan() ? "true" : "false")
       << ", \"stream_bytes\": " << scanner.StreamBytesDelivered() << ", \"open_handles\": " << scanner.OpenHandles()
       << ", \"heartbeats\": " << scanner.Heartbeats() << ", \"loader_fault\": \"" << scanner.LoaderFault() << '"';
  // Transfers the scanner refused (a handle it no longer knows, a device gone) after the first release of a
  // handle, and the releases themselves.
  int closes = 0, failedAfterClose = 0;
  for (const sim::JournalEntry& entry : scanner.Journal()) {
    if (entry.kind == sim::JournalEntry::Kind::Close) ++closes;
    else if (closes > 0 && !entry.ok && entry.kind != sim::JournalEntry::Kind::Open) ++failedAfterClose;
  }
  text << ", \"closes\": " << closes << ", \"failed_after_close\": " << failedAfterClose << ", \"packets\": [";
  const std::vector<std::string> packets = scanner.PacketLog();
  for (size_t i = 0; i < packets.size(); ++i) text << (i ? ", " : "") << '"' << packets[i] << '"';
  text << "]}\n";
  return text.str();
}

// Held from the snapshot to the rename: the writer thread and a handle's release write the one file in turn.
std::mutex g_journalLock;
// Writings so far, under g_journalLock. A reader that has seen writing N knows that N + 2 took its snapshot after.
uint64_t g_journalWritings = 0;

void WriteJournal(sim::SimScanner& scanner, const std::string& path) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> hold(g_journalLock);
  const std::wstring target = PathFromUtf8(path).wstring();
  const std::wstring temporary = target + L".tmp";
  {
    std::ofstream out(std::filesystem::path(temporary), std::ios::binary | std::ios::trunc);
    out << JournalText(scanner, ++g_journalWritings);
  }
  MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

StandIn& Get() {
  static StandIn* standIn = [] {
    auto* made = new StandIn;
    made->config = ReadConfig();
    made->scanner = std::make_unique<sim::SimScanner>(OptionsOf(made->config));
    std::string devices = made->config.count("devices") ? made->config["devices"] : std::string(".");
    made->tables = std::make_unique<sim::SimTables>(*made->scanner, devices);
    const std::string fault = made->config.count("fault") ? made->config["fault"] : std::string("none");
    if (made->config.empty() || fault == "no-scanner") made->scanner->SetUnplugged(true);
    const int64_t unplugAt = FaultPosition(fault, "unplug-at");
    const int64_t guardAt = FaultPosition(fault, "motor-guard-at");
    made->journal = made->config.count("journal") ? made->config["journal"] : std::string();
    const std::string journal = made->journal;
    const int64_t replugMs = made->config.count("replug-ms") ? std::stoll(made->config["replug-ms"]) : -1;
    made->writer = std::thread([made, journal, unplugAt, guardAt, replugMs] {
      int64_t replugIn = -1;
      bool tripped = false;
      for (bool unplugged = false;; Sleep(200)) {
        if (!tripped && guardAt >= 0 && made->scanner->StreamBytesDelivered() >= guardAt) {
          made->scanner->TripMotorGuard();
          made->scanner->SetErrorReplies(kMainController, kErrorReplies, kControllerError);
          tripped = true;
        }
        if (!unplugged && unplugAt >= 0 && made->scanner->StreamBytesDelivered() >= unplugAt) {
          made->scanner->SetUnplugged(true);
          unplugged = true;
          replugIn = replugMs;
        } else if (replugIn >= 0 && (replugIn -= 200) < 0) {
          made->scanner->SetUnplugged(false);
        }
        WriteJournal(*made->scanner, journal);
      }
    });
    made->writer.detach();
    return made;
  }();
  return *standIn;
}

// Holds the image pipe's reader back to the configured rate: each read is due when the bytes before it have had
// their time. Only the drain reads that pipe, so one time line serves.
void Pace(uint32_t bytes) {
  static const double rate = [] {
    const auto& config = Get().config;
    const auto it = config.find("pace-mb-s");
    return (it == config.end() ? 40.0 : std::stod(it->second)) * 1e6;
  }();
  if (rate <= 0) return;
  static std::mutex lock;
  static ULONGLONG due = 0;  // microseconds of the steady clock
  std::lock_guard<std::mutex> hold(lock);
  const ULONGLONG now = static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count());
  if (due < now) due = now;
  due += static_cast<ULONGLONG>(bytes / rate * 1e6);
  if (due > now + 2000) std::this_thread::sleep_for(std::chrono::microseconds(due - now));
}

const SetupApiFunctions& SetupApi() {
  Get();
  return sim::SimTables::SetupApi();
}

const WinUsbFunctions& WinUsb() {
  Get();
  return sim::SimTables::WinUsb();
}

}  // namespace

extern "C" {

HDEVINFO WINAPI StandinGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent,
                                                           DWORD flags) {
  return SetupApi().GetClassDevsW(classGuid, enumerator, parent, flags);
}
BOOL WINAPI StandinEnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA device,
                                                              const GUID* guid, DWORD index,
                                                              PSP_DEVICE_INTERFACE_DATA data) {
  return SetupApi().EnumDeviceInterfaces(list, device, guid, index, data);
}
BOOL WINAPI StandinGetDeviceInterfaceDetailW(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                                                   PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                                                   DWORD size, PDWORD required,
                                                                   PSP_DEVINFO_DATA device) {
  return SetupApi().GetDeviceInterfaceDetailW(list, data, detail, size, required, device);
}
BOOL WINAPI StandinDestroyDeviceInfoList(HDEVINFO list) {
  return SetupApi().DestroyDeviceInfoList(list);
}
BOOL WINAPI StandinEnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA data) {
  return SetupApi().EnumDeviceInfo(list, index, data);
}
BOOL WINAPI StandinGetDeviceRegistryPropertyW(HDEVINFO list, PSP_DEVINFO_DATA data,
                                                                    DWORD property, PDWORD type, PBYTE buffer,
                                                                    DWORD size, PDWORD required) {
  return SetupApi().GetDeviceRegistryPropertyW(list, data, property, type, buffer, size, required);
}

BOOL WINAPI StandinInitialize(HANDLE file, PWINUSB_INTERFACE_HANDLE handle) {
  return WinUsb().Initialize(file, handle);
}
BOOL WINAPI StandinFree(WINUSB_INTERFACE_HANDLE handle) {
  const BOOL ok = WinUsb().Free(handle);
  WriteJournal(*Get().scanner, Get().journal);
  return ok;
}
BOOL WINAPI StandinControlTransfer(WINUSB_INTERFACE_HANDLE handle, WINUSB_SETUP_PACKET setup, PUCHAR buffer,
                                   ULONG length, PULONG transferred, LPOVERLAPPED overlapped) {
  return WinUsb().ControlTransfer(handle, setup, buffer, length, transferred, overlapped);
}
BOOL WINAPI StandinReadPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                            PULONG transferred, LPOVERLAPPED overlapped) {
  const BOOL ok = WinUsb().ReadPipe(handle, pipe, buffer, length, transferred, overlapped);
  if (ok && pipe == 0x86 && transferred != nullptr) Pace(*transferred);
  return ok;
}
BOOL WINAPI StandinWritePipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, PUCHAR buffer, ULONG length,
                             PULONG transferred, LPOVERLAPPED overlapped) {
  return WinUsb().WritePipe(handle, pipe, buffer, length, transferred, overlapped);
}
BOOL WINAPI StandinQueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR index,
                                          PUSB_INTERFACE_DESCRIPTOR descriptor) {
  return WinUsb().QueryInterfaceSettings(handle, index, descriptor);
}
BOOL WINAPI StandinQueryPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR setting, UCHAR index,
                             PWINUSB_PIPE_INFORMATION information) {
  return WinUsb().QueryPipe(handle, setting, index, information);
}
BOOL WINAPI StandinSetPipePolicy(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe, ULONG policy, ULONG length,
                                 PVOID value) {
  return WinUsb().SetPipePolicy(handle, pipe, policy, length, value);
}
BOOL WINAPI StandinGetOverlappedResult(WINUSB_INTERFACE_HANDLE handle, LPOVERLAPPED overlapped, LPDWORD count,
                                       BOOL wait) {
  return WinUsb().GetOverlappedResult(handle, overlapped, count, wait);
}
BOOL WINAPI StandinAbortPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) { return WinUsb().AbortPipe(handle, pipe); }
BOOL WINAPI StandinResetPipe(WINUSB_INTERFACE_HANDLE handle, UCHAR pipe) { return WinUsb().ResetPipe(handle, pipe); }
BOOL WINAPI StandinSetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE handle, UCHAR setting) {
  return WinUsb().SetCurrentAlternateSetting(handle, setting);
}
BOOL WINAPI StandinGetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR type, UCHAR index, USHORT language,
                                 PUCHAR buffer, ULONG length, PULONG transferred) {
  return WinUsb().GetDescriptor(handle, type, index, language, buffer, length, transferred);
}
BOOL WINAPI StandinGetAssociatedInterface(WINUSB_INTERFACE_HANDLE handle, UCHAR index,
                                          PWINUSB_INTERFACE_HANDLE associated) {
  return WinUsb().GetAssociatedInterface(handle, index, associated);
}

}  // extern "C"
