// The COM road under Wine against the registered stand-in server (installed by com_road_check.sh): the real
// LoadLibrary, apartment, CoCreateInstance and PostMessageA; each injected failure with its exact reason and every
// reference given back; progress callbacks from the server's thread reaching a window; the COM-server driver's
// vendor calls in the server's journal; and the installation check.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scanner/com_bridge.h"
#include "scanner/pakon_kernel_driver.h"
#include "tests/support/console_capture.h"
#include "tests/vendor_standin/standin_installation_win.h"

namespace {

using TestSupport::ConsoleCapture;

// The reference bookkeeping and releases of the journal, in order.
std::vector<std::string> Releases(const std::vector<StandinCall>& journal) {
  // CBUnadvise is kept with the releases, so its place among them is checked too.
  std::vector<std::string> releases;
  for (const StandinCall& entry : journal) {
    if (entry.Method.rfind("Release:", 0) == 0 || entry.Method == "CBUnadvise") releases.push_back(entry.Method);
  }
  return releases;
}

class ComRoad : public ::testing::Test {
 protected:
  // Writes the server's control text and clears its journal, so each test runs with its own
  // configuration and reads back only its own calls.
  void Scenario(const std::string& control) {
    StandinWin::WriteControl(control);
    StandinWin::ClearJournal();
  }
};

// Run alone, with the stand-in imaging library moved away: no other test may have loaded it first.
TEST(ComRoadLoad, AMissingImagingLibraryIsReportedWithTheSystemsError) {
  ConsoleCapture capture;
  // Initialize with no window fails at the library load, before any COM call.
  EXPECT_FALSE(ComBridge::Initialize(nullptr).has_value());
  EXPECT_EQ(ComBridge::LastError(), "LoadLibraryW(\"PakonIMAu.dll\") failed with error 126");
  EXPECT_TRUE(capture.Contains("[STATUS] LoadLibraryW(\"PakonIMAu.dll\") failed with error 126"));
}

TEST_F(ComRoad, ConnectsWithTheLogSequenceAndLetsGoOfEverything) {
  // The control text sets the cookie that CBAdvise returns, which the fourth log line shows.
  Scenario("cookie=7\n");
  ConsoleCapture capture;
  const std::optional<ComContext> context = ComBridge::Initialize(nullptr);
  ASSERT_TRUE(context.has_value()) << ComBridge::LastError();
  const std::vector<std::string> lines = capture.Lines();
  ASSERT_GE(lines.size(), 9u);
  // Addresses come from the real loader and vary, so those lines are checked only by prefix.
  EXPECT_EQ(lines[0].rfind("[COM] Loaded PakonIMAu.dll at 0x", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[COM] CoInitializeEx -> 0x00000000");
  EXPECT_EQ(lines[2].rfind("[COM] CoCreateInstance -> ILongOpsCB at 0x", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "[COM] CBAdvise -> cookie=7");
  EXPECT_EQ(lines[4].rfind("[COM] QI ITLXMain -> 0x", 0), 0u);
  EXPECT_EQ(lines[5].rfind("[COM] QI IScanPictures -> 0x", 0), 0u);
  EXPECT_EQ(lines[6].rfind("[COM] QI ISavePictures -> 0x", 0), 0u);
  EXPECT_EQ(lines[7], "[COM] Calling InitializeScanner(1, 20000)...");
  EXPECT_EQ(lines[8], "[COM] InitializeScanner -> 0x00000000");
  // While connected, the server holds references; Shutdown must bring the count back to zero.
  EXPECT_GT(StandinWin::LiveReferences(), 0);
  ComBridge::Shutdown(context);
  EXPECT_EQ(StandinWin::LiveReferences(), 0);
  EXPECT_EQ(Releases(StandinWin::ReadJournal()),
            (std::vector<std::string>{"CBUnadvise", "Release:ISavePictures", "Release:IScanPictures",
                                      "Release:ITLXMain", "Release:ILongOpsCB"}));
}

struct Failure {
  const char* name;
  const char* control;
  std::string lastError;
  std::vector<std::string> releases;
};

class ComRoadFailure : public ComRoad, public ::testing::WithParamInterface<Failure> {};

TEST_P(ComRoadFailure, GivesTheExactReasonAndTheReferenceCountReturnsToZero) {
  // Each case's control text injects one refusal, and the journal is read back to check what was
  // undone.
  Scenario(GetParam().control);
  ConsoleCapture capture;
  EXPECT_FALSE(ComBridge::Initialize(nullptr).has_value());
  EXPECT_EQ(ComBridge::LastError(), GetParam().lastError);
  EXPECT_EQ(StandinWin::LiveReferences(), 0);
  EXPECT_EQ(Releases(StandinWin::ReadJournal()), GetParam().releases);
}

INSTANTIATE_TEST_SUITE_P(
    Injected, ComRoadFailure,
    ::testing::Values(
        Failure{"CoCreateInstance", "fail=CreateInstance:1:0x80040154\n",
                "CoCreateInstance(CLSID_TLX, ILongOpsCB) failed: 0x80040154", {}},
        Failure{"CBAdvise", "fail=CBAdvise:1:0x80004005\n", "CBAdvise failed: 0x80004005", {"Release:ILongOpsCB"}},
        Failure{"QueryTlxMain", "fail=QueryInterface:ITLXMain:1:0x80004002\n", "QueryInterface for ITLXMain failed",
                {"CBUnadvise", "Release:ILongOpsCB"}},
        Failure{"QueryScanPictures", "fail=QueryInterface:IScanPictures:1:0x80004002\n",
                "QueryInterface for IScanPictures failed",
                {"Release:ITLXMain", "CBUnadvise", "Release:ILongOpsCB"}},
        Failure{"QuerySavePictures", "fail=QueryInterface:ISavePictures:1:0x80004002\n",
                "QueryInterface for ISavePictures failed",
                {"Release:IScanPictures", "Release:ITLXMain", "CBUnadvise", "Release:ILongOpsCB"}},
        Failure{"InitializeScanner", "fail=InitializeScanner:1:0x80070015\n",
                "InitializeScanner failed: 0x80070015 (scanner not powered/connected?)",
                {"Release:ISavePictures", "Release:IScanPictures", "Release:ITLXMain", "CBUnadvise",
                 "Release:ILongOpsCB"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComRoad, TheServersCallbackReachesTheWindowFromItsOwnThread) {
  // After StartScan, the server reports 3:0 and then 9:-7 through Awake.
  Scenario("awake=3:0,9:-7\n");
  ConsoleCapture capture;
  StandinWin::TestWindow window;
  const std::optional<ComContext> context = ComBridge::Initialize(window.Handle());
  ASSERT_TRUE(context.has_value()) << ComBridge::LastError();
  ComBridge::StartScan(context, 2, 1, 1, 0, 0x200008, "1000");
  // Waits for the two posted messages in turn, with a limit of 10000 for each.
  const std::optional<MSG> first = window.WaitFor(WM_APP + 1, 10000);
  const std::optional<MSG> second = window.WaitFor(WM_APP + 1, 10000);
  // Shut down before the assertions, so a missing message cannot leave the connection open.
  ComBridge::Shutdown(context);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->wParam, 3u);
  EXPECT_EQ(first->lParam, 0);
  // wParam is unsigned; converting to int32_t reads the operation back as 9.
  EXPECT_EQ(static_cast<int32_t>(second->wParam), 9);
  EXPECT_EQ(second->lParam, -7);
  EXPECT_TRUE(capture.Contains("[CALLBACK] Awake op=9 status=-7"));
  const std::vector<StandinCall> journal = StandinWin::ReadJournal();
  std::optional<uint64_t> scanThread, awakeThread;
  for (const StandinCall& entry : journal) {
    if (entry.Method == "StartScan") scanThread = entry.Thread;
    if (entry.Method == "Awake") awakeThread = entry.Thread;
  }
  ASSERT_TRUE(awakeThread.has_value());
  // The last Awake ran on a different thread from StartScan, so the message crossed threads to
  // reach the window.
  EXPECT_NE(awakeThread, scanThread);
  EXPECT_EQ(StandinWin::LiveReferences(), 0);
}

TEST_F(ComRoad, TheDriversMotorScanAndEjectAreTheServersCalls) {
  // The server reports two rolls, which GetRollCount must return.
  Scenario("rolls=2\n");
  ConsoleCapture capture;
  {
    PakonKernelDriver driver;
    ASSERT_TRUE(driver.Initialize(nullptr));
    // Each driver step maps to server calls in the expected list. ScanRequest::ForFilm(4) becomes
    // StartScan with 4 as its second argument, each motor start a MoveFilm, and each stop a
    // StopFilm. The eject becomes a MoveFilm followed by StopScan and CBUnadvise.
    driver.StartScan(ScanRequest::ForFilm(4));
    driver.StartMotor(-1, true);
    driver.StopMotor();
    driver.StartMotor(1, false);
    driver.StopMotor();
    bool failed = true;
    EXPECT_EQ(driver.GetRollCount(failed), 2);
    EXPECT_FALSE(failed);
    driver.Eject();
  }  // released during the eject: the eject thread shuts the connection down when the move has ended
  // The eject's thread releases the connection, so this polls up to 6000 times at 10 ms, 60
  // seconds in all, for the reference count to reach zero.
  for (int i = 0; i < 6000 && StandinWin::LiveReferences() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(StandinWin::LiveReferences(), 0);
  std::vector<std::string> calls = VendorCallTexts(StandinWin::ReadJournal());
  calls.erase(calls.begin(), calls.begin() + 2);  // CBAdvise, InitializeScanner
  EXPECT_EQ(calls, (std::vector<std::string>{"StartScan(2,4,1,0,2097152,\"1000\")", "MoveFilm(-1,60)", "StopFilm()",
                                             "MoveFilm(-1,-40)", "StopFilm()", "GetRollCount()",
                                             "MoveFilm(15000,60)", "StopScan()", "CBUnadvise(7)"}));
}

// Wine keeps its own msvcr71.dll in system32, which the check accepts.
TEST_F(ComRoad, TheInstallationCheckFindsTheServerFolder) {
  ConsoleCapture capture;
  EXPECT_EQ(ComBridge::CheckDlls(), "");
  EXPECT_TRUE(capture.Contains("[DLL] Found: msvcr71.dll"));
  EXPECT_TRUE(capture.Contains("[DLL] Found: C:\\Program Files\\Pakon\\F-X35 COM SERVER"));
  EXPECT_TRUE(capture.Contains("[DLL] Found: C:\\Program Files\\Pakon\\F-X35 COM SERVER\\PakonIMAu.dll"));
  // The indented listing shows the server's own library in the folder.
  EXPECT_TRUE(capture.Contains("[DLL]   standin_tlx.dll"));
}

}  // namespace
