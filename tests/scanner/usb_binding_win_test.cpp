// The Windows bindings of the USB road: the system's setupapi and winusb (no scanner on these machines), and the
// simulated scanner behind the same function tables (detection, opening through a real CreateFileW, the GUIDs in
// the real registry, a whole boot and initialisation, and a failed capture reaching a window).
#include <windows.h>

#include <gtest/gtest.h>

#undef LoadLibrary  // UsbDeviceDetector's own

#include <fstream>

#include "scanner/driver_clock.h"
#include "scanner/driver_host.h"
#include "scanner/usb_device_detector.h"
#include "scanner/usb_functions_win.h"
#include "scanner/user_mode_driver.h"
#include "tests/scanner/sim/scan_recorder.h"
#include "tests/scanner/sim/sim_firmware.h"
#include "tests/scanner/sim/sim_rig.h"
#include "tests/scanner/sim/sim_tables_win.h"

namespace {

// ---- The system's libraries, no scanner ----

TEST(SystemLibraries, LoadBindsAllFourteenAndFindsNoScanner) {
  // Captures console output while it lives, so the test can check the transport's log lines after
  // each call.
  TestSupport::ConsoleCapture capture;
  // Clears the GUIDs the transport has already found, so this test's discovery starts from nothing
  // and its counts do not depend on earlier tests.
  WinUsbTransport::ResetGuidsForTest();
  ASSERT_TRUE(UsbDeviceDetector::BindSetupApi());
  ASSERT_TRUE(WinUsbTransport::Load());
  EXPECT_FALSE(UsbDeviceDetector::Detect().has_value());
  // Starts non-empty so the test shows that a failed OpenPid clears the path it was given.
  std::string path = "stale";
  const UsbHandles handles = WinUsbTransport::OpenPid("pid_f135", path);
  EXPECT_FALSE(handles.Opened());
  EXPECT_TRUE(path.empty());
  EXPECT_TRUE(capture.Contains("  [WINUSB] OpenPid: no device found"));
  // Closing with null or invalid handles must return quietly, because callers may close handles
  // that were never opened.
  WinUsbTransport::Close(nullptr, nullptr);
  WinUsbTransport::Close(INVALID_HANDLE_VALUE, nullptr);
}

// The driver initialises against the real libraries; with no scanner present, discovery finds only
// one GUID and Initialize returns false.
TEST(SystemLibraries, TheDriverSaysNoScannerWithoutCrashing) {
  TestSupport::ConsoleCapture capture;
  WinUsbTransport::ResetGuidsForTest();
  UserModeDriver driver;
  EXPECT_FALSE(driver.Initialize(nullptr));
  EXPECT_TRUE(capture.Contains("  [WINUSB] Total GUIDs discovered: 1"));
  EXPECT_TRUE(capture.Contains("  UserModeDriver: No scanner found (F235 or F135)"));
}

TEST(SystemLibraries, ALibraryWithoutTheEntryPointsDoesNotBind) {
  // Starts zeroed so the test can see that a failed bind leaves the entries null.
  WinUsbFunctions table{};
  // kernel32 lacks the WinUSB entry points, so binding fails; the real winusb.dll binds, and
  // GetAssociatedInterface is filled.
  EXPECT_FALSE(BindWinUsbFunctions(GetModuleHandleW(L"kernel32.dll"), table));
  EXPECT_EQ(table.Initialize, nullptr);
  void* winusb = UsbDeviceDetector::LoadLibrary("winusb.dll");
  ASSERT_NE(winusb, nullptr);
  EXPECT_TRUE(BindWinUsbFunctions(winusb, table));
  EXPECT_NE(table.GetAssociatedInterface, nullptr);
  EXPECT_EQ(UsbDeviceDetector::LoadLibrary("no-such-library.dll"), nullptr);
  // A failed load leaves its system error code in LastLoadError, here the standard one for a
  // missing module.
  EXPECT_EQ(UsbDeviceDetector::LastLoadError(), static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
}

TEST(SystemLibraries, TheTickGoesOnInMilliseconds) {
  // The system tick moves in steps of 10 to 16 ms.
  const uint64_t a = DriverClock::NowMs();
  Sleep(200);
  const uint64_t b = DriverClock::NowMs();
  // The bounds allow a 20 ms shortfall against the 200 ms sleep for coarse ticks, and up to 1000
  // ms for a slow machine.
  EXPECT_GE(b - a, 180u);
  EXPECT_LT(b - a, 1000u);
}

// ---- The simulated scanner behind the tables ----

class Tables : public ::testing::Test {
 protected:
  // Each derived fixture passes its own scanner options and extra devices; the members below are
  // built in declaration order, which matches this list.
  explicit Tables(sim::Options options = {}, std::vector<sim::OtherDevice> others = {})
      : scanner_(std::move(options)),
        clockScope_(clock_),
        tables_(scanner_, PathToUtf8(folder_.Path()), std::move(others)) {
    // Points the session log and the firmware search into the temporary folder, so no test reads
    // or writes outside it.
    WinUsbTransport::ResetGuidsForTest();
    CcdPipeline::ResetSettingsForTest();
    ScanSessionLog::SetRootForTest(PathToUtf8(folder_.Path() / "output") + "\\");
    FirmwareLoader::SetSearchFoldersForTest(std::vector<std::string>{PathToUtf8(folder_.Path()) + "\\"});
  }
  // The destructor body runs before the members are destroyed, so the simulated process state is
  // reset while the tables and the scanner still exist.
  ~Tables() override { sim::ProcessState::Reset(); }

  // Declared first so it is built before, and destroyed after, everything that logs; folder_ must
  // come before tables_, which takes its path.
  TestSupport::ConsoleCapture capture_;
  capture_test::TempFolder folder_;
  sim::ScaledClock clock_{1000.0};
  sim::SimScanner scanner_;
  sim::ClockScope clockScope_;
  sim::SimTables tables_;
};

// With default options the single simulated F135 is found, with its location, and reported as
// ready.
TEST_F(Tables, DetectionFindsTheScannerByItsFirstHardwareId) {
  const std::optional<UsbDeviceInfo> device = UsbDeviceDetector::Detect();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(*device, (UsbDeviceInfo{"F135", "USB\\VID_0F05&PID_F135&REV_0001", "Port_#0002.Hub_#0001"}));
  EXPECT_EQ(UsbDeviceDetector::StatusText(*device), "Pakon F135 Ready (0F05:F135)");
}

class TablesWithOthers : public Tables {
 protected:
  TablesWithOthers()
      : Tables(BootScanner(), {{{"HID\\VID_046D&PID_C31C&REV_6400", "USB\\VID_0F05&PID_F135"}, true},
                               {{"USB\\VID_0F05&PID_F135&REV_0002"}, false}}) {}
  // A boot-loader scanner with no location, so the detected device carries std::nullopt where the
  // plain fixture has a port and hub.
  static sim::Options BootScanner() {
    sim::Options options;
    options.boot = true;
    options.location = std::nullopt;
    return options;
  }
};

TEST_F(TablesWithOthers, OnlyTheFirstIdCountsAndTheFirstScannerWins) {
  // A keyboard that names the scanner only in its second id is passed over; the boot loader comes before a second
  // scanner further down the list.
  const std::optional<UsbDeviceInfo> device = UsbDeviceDetector::Detect();
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(*device, (UsbDeviceInfo{"F235", "USB\\VID_0F05&PID_F235&REV_0001", std::nullopt}));
  EXPECT_EQ(UsbDeviceDetector::StatusText(*device), "Pakon waiting for init (0F05:F235)");
}

TEST_F(Tables, OpenPidOpensTheDevicePathWithCreateFile) {
  std::string path;
  // The filter is upper case here and lower case in the device path, so matching ignores case.
  const UsbHandles handles = WinUsbTransport::OpenPid("PID_F135", path);
  ASSERT_TRUE(handles.Opened());
  EXPECT_NE(path.find("usb#vid_0f05&pid_f135#sim0#"), std::string::npos);
  EXPECT_TRUE(capture_.Contains("  [WINUSB]   OPENED OK"));
  // The simulated scanner counts open handles, which shows that Close releases what OpenPid
  // opened.
  EXPECT_EQ(scanner_.OpenHandles(), 1);
  WinUsbTransport::Close(handles.File, handles.Interface);
  EXPECT_EQ(scanner_.OpenHandles(), 0);
  // No filter: the first interface that opens.
  std::string any;
  const UsbHandles first = WinUsbTransport::OpenPid("", any);
  EXPECT_TRUE(first.Opened());
  EXPECT_EQ(any, path);
  // A vendor request the device refuses: -1, and no log line.
  uint8_t buffer[8] = {};
  // A zero-length read of a refused vendor request returns -1.
  EXPECT_EQ(WinUsbTransport::ControlIn(first.Interface, 0x55, 0, buffer, 0), -1);
  WinUsbTransport::Close(first.File, first.Interface);
  std::string none;
  // The only device is an F135, so an F235 filter skips it and OpenPid fails.
  EXPECT_FALSE(WinUsbTransport::OpenPid("pid_f235", none).Opened());
  EXPECT_TRUE(capture_.Contains("  [WINUSB]   filter mismatch, skip"));
  EXPECT_TRUE(capture_.Contains("  [WINUSB] OpenPid: no device found"));
}

TEST_F(Tables, AGuidFromTheRegistryFindsAScannerTheBuiltInOneMisses) {
  const GuidBytes registered = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01};
  sim::Options options;
  options.interfaceGuid = registered;
  // A separate scanner and tables whose interface GUID is only the registered one, so only a
  // registry lookup can find it.
  sim::SimScanner scanner(options);
  sim::SimTables tables(scanner, PathToUtf8(folder_.Path()));
  // The real registry of this Wine prefix, under the scanner's hardware id; both spellings of the value.
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_0F05&PID_F135";
  const std::wstring instance = key + L"\\5&2c3d4e5f&0&2";
  const std::wstring parameters = instance + L"\\Device Parameters";
  HKEY handle = nullptr;
  // RegCreateKeyExW creates every missing key along the path in one call.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, parameters.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  const wchar_t value[] = L"{44332211-6655-8877-99aa-bbccddeeff01}\0";
  RegSetValueExW(handle, L"DeviceInterfaceGUIDs", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(value),
                 sizeof value);
  RegCloseKey(handle);

  UserModeDriver driver;
  const bool connected = driver.Initialize(nullptr);
  // Deleted innermost first, because RegDeleteKeyW does not remove a key that still has subkeys,
  // and before the checks so a failed expectation leaves no keys behind.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, parameters.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, instance.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  EXPECT_TRUE(connected);
  EXPECT_TRUE(capture_.Contains("  [WINUSB] F135 GUID: 11223344-5566-7788-99AA-BBCCDDEEFF01"));
  // Two GUIDs: the built-in one plus the one read from the registry.
  EXPECT_TRUE(capture_.Contains("  [WINUSB] Total GUIDs discovered: 2"));
  EXPECT_TRUE(capture_.Contains("  [WINUSB]   guid[1] = 11223344-5566-7788-99AA-BBCCDDEEFF01"));
  EXPECT_TRUE(capture_.Contains("  Init OK (PICM=0x24 PICL=0x20)"));
}

class BootTables : public Tables {
 protected:
  BootTables() : Tables(Boot()) {}
  static sim::Options Boot() {
    sim::Options options;
    options.boot = true;
    return options;
  }
};

TEST_F(BootTables, TheBootLoaderIsBootedAndTheRunningScannerOpened) {
  // Writes the firmware file into the folder the loader was pointed at, and returns its record
  // count for the log check below.
  const int records = sim::WriteTestFirmware(folder_.Path() / "Pakon8.hex");
  UserModeDriver driver;
  ASSERT_TRUE(driver.Initialize(nullptr));
  EXPECT_TRUE(capture_.Contains("  [1] Found F235 (bootloader) -- uploading firmware"));
  EXPECT_TRUE(capture_.Contains("  [FW] personality: id=0xC0 vid=0x0F05 rev=0xAA08 - Pakon8.hex"));
  EXPECT_TRUE(capture_.Contains("  [FW] parsed " + std::to_string(records + 1) + " hex records"));
  EXPECT_EQ(capture_.CountStartingWith("  [1] F135 found after firmware upload (path="), 1u);
  EXPECT_TRUE(capture_.Contains("  Init OK (PICM=0x24 PICL=0x20)"));
  const std::vector<uint8_t> memory = scanner_.Memory();
  // Samples rows of the scanner's memory against the test firmware, to show the upload placed
  // bytes at their addresses.
  for (unsigned address : {0x0000u, 0x01F0u, 0x1B30u, 0x1B40u, 0x1B50u, 0x30F0u}) {
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(memory[address + i], sim::TestFirmwareByte(address, i)) << address + i;
  }
  // Checks that no memory was written after the scanner started running.
  EXPECT_EQ(scanner_.WritesWhileRunning(), 0);
  EXPECT_EQ(scanner_.OpenHandles(), 1);  // the running scanner's; the boot loader's were closed
}

// A window that notes the messages it gets.
class NoteWindow {
 public:
  // Registers the class and creates a message-only window (HWND_MESSAGE): it gets posted messages
  // on this thread without being shown.
  NoteWindow() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &NoteWindow::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"UsbBindingTestWindowClass";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
  }
  ~NoteWindow() { DestroyWindow(window_); }
  HWND Handle() const { return window_; }
  // Pumps this thread's messages until one in the WM_APP range arrives or `ms` pass.
  bool Wait(DWORD ms) {
    const DWORD start = GetTickCount();
    // Unsigned subtraction keeps the elapsed time right even if the tick count wraps.
    while (GetTickCount() - start < ms) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (!notes.empty()) return true;
      Sleep(5);
    }
    return false;
  }
  // Static, because the static window procedure has no instance to write to; every NoteWindow
  // shares it.
  static inline std::vector<std::tuple<UINT, WPARAM, LPARAM>> notes;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Only the application range is noted, so system messages from creating or destroying the
    // window do not count as notes.
    if (message >= WM_APP && message < WM_APP + 0x100) notes.emplace_back(message, w, l);
    return DefWindowProcW(window, message, w, l);
  }
  HWND window_ = nullptr;
};

class CaptureTables : public Tables {
 protected:
  CaptureTables() : Tables(Scanner()) {}
  static sim::Options Scanner() {
    sim::Options options;
    // A roll of leader air, film and trailer air gives the capture real lines to deliver.
    options.scanStream = capture_test::RawRoll().Bytes();
    return options;
  }
};

TEST_F(CaptureTables, AFailedCaptureTellsTheWindowTheScannerIsLost) {
  NoteWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  UserModeDriver driver;
  sim::ScanRecorder recorder(driver);
  // The subscriber throws on the line starting at 2, which crashes the drain thread mid-capture.
  driver.SubscribeScanLine([](IScannerDriver&, const ScanLineEventArgs& line) {
    if (line.StartLine == 2) throw std::runtime_error("disk full");
  });
  ASSERT_TRUE(driver.Initialize(window.Handle()));
  driver.StartScan(ScanRequest::ForFilm(1));
  // Up to 30 seconds of real time for the crash to reach the window as a message.
  ASSERT_TRUE(window.Wait(30000));
  // Exactly one note arrives, with fixed message, wParam and lParam values.
  EXPECT_EQ(NoteWindow::notes, (std::vector<std::tuple<UINT, WPARAM, LPARAM>>{{WM_APP + 1, 13, 1}}));
  EXPECT_TRUE(capture_.Contains("[RING] DRAIN THREAD CRASH: std::runtime_error: disk full"));
  driver.Close();
  // Even after the crash, Close ends the scan with a single ScanComplete event and releases every
  // handle.
  EXPECT_EQ(recorder.CountOf(FilmEventType::ScanComplete), 1u);
  EXPECT_EQ(scanner_.OpenHandles(), 0);
}

}  // namespace
