// The COM-server driver against the stand-in server: each operation as the one vendor call it maps to, the eject
// thread, and connecting, refusing and closing without leaving anything held.
#include "scanner/pakon_kernel_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scanner/com_bridge.h"
#include "tests/support/console_capture.h"
#include "tests/vendor_standin/fake_vendor_server.h"

namespace {

using TestSupport::ConsoleCapture;

// Turns the journal's recorded calls into their text forms, such as "MoveFilm(-1,60)", so a test
// can compare a whole call sequence with one vector.
std::vector<std::string> VendorCalls(const StandinJournal& journal) { return VendorCallTexts(journal.Calls()); }

// Waits (generously) until the journal holds the method, or with "" until every stand-in reference is released.
bool AwaitJournal(FakeVendorServer& vendor, const std::string& method) {
  // Polls every 5 ms against a 60 s deadline. On time-out it returns false, so the calling EXPECT
  // or ASSERT reports the wait instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (method.empty() ? Standin::LiveReferences() == 0 : !vendor.Journal().CallsOf(method).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Members are destroyed in reverse order, so driver_ goes first while vendor_ still exists, and
// capture_ goes last.
class PakonKernelDriverTest : public ::testing::Test {
 protected:
  // Clearing the journal after Initialize keeps the connection's own calls out of each test's
  // expected sequence. A failed ASSERT here only leaves Connect, not the test.
  void Connect() {
    ASSERT_TRUE(driver_.Initialize(nullptr));
    vendor_.Journal().Clear();
  }
  void TearDown() override {
    driver_.Close();
    // An eject still moving the film shuts the connection down when it ends.
    EXPECT_TRUE(AwaitJournal(vendor_, ""));
  }

  ConsoleCapture capture_;
  FakeVendorServer vendor_;
  PakonKernelDriver driver_;
};

// Checked without Initialize: the constants need no connection, and no COM context exists yet.
TEST_F(PakonKernelDriverTest, AnswersWithItsConstants) {
  EXPECT_EQ(driver_.Name(), "PakonKernelDriver");
  EXPECT_EQ(driver_.PixelFormat(), ScanPixelFormat::PlanarRGB_16);
  EXPECT_EQ(driver_.LineWidth(), 2000);
  EXPECT_FALSE(driver_.IsVerticallyFlipped());
  EXPECT_FALSE(driver_.ComContext().has_value());
}

// name becomes the test's name, and call is the MoveFilm text expected before "StopFilm()".
struct MotorCase {
  const char* name;
  int32_t direction;
  bool fast;
  std::string call;
};

class PakonKernelDriverMotor : public PakonKernelDriverTest, public ::testing::WithParamInterface<MotorCase> {};

TEST_P(PakonKernelDriverMotor, RunsTheFilmUntilStopped) {
  Connect();
  driver_.StartMotor(GetParam().direction, GetParam().fast);
  driver_.StopMotor();
  EXPECT_EQ(VendorCalls(vendor_.Journal()), (std::vector<std::string>{GetParam().call, "StopFilm()"}));
}

// Only the direction's sign matters: a negative direction gives a positive speed, and zero or
// positive gives a negative one. Fast gives 60 and slow gives 40, with the first argument always
// -1. For example, -7 slow gives "MoveFilm(-1,40)" and 0 fast gives "MoveFilm(-1,-60)".
INSTANTIATE_TEST_SUITE_P(Directions, PakonKernelDriverMotor,
                         ::testing::Values(MotorCase{"LeftFast", -1, true, "MoveFilm(-1,60)"},
                                           MotorCase{"RightSlow", 1, false, "MoveFilm(-1,-40)"},
                                           MotorCase{"ZeroCountsAsRight", 0, true, "MoveFilm(-1,-60)"},
                                           MotorCase{"FarLeftSlow", -7, false, "MoveFilm(-1,40)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Between the two requests only the second and fifth arguments differ, following the value passed
// to ForFilm. The other arguments are the same fixed values in both calls.
TEST_F(PakonKernelDriverTest, StartScanPassesTheRequestWithTheFixedValues) {
  Connect();
  driver_.StartScan(ScanRequest::ForFilm(8));
  driver_.StartScan(ScanRequest::ForFilm(4));
  driver_.StopScan();
  EXPECT_EQ(VendorCalls(vendor_.Journal()),
            (std::vector<std::string>{"StartScan(2,8,1,0,2097160,\"1000\")", "StartScan(2,4,1,0,2097152,\"1000\")",
                                      "StopScan()"}));
}

TEST_F(PakonKernelDriverTest, EjectMovesTheFilmOutOnItsOwnThreadThenStopsTheScan) {
  Connect();
  driver_.Eject();
  // The eject runs asynchronously, so the test waits until StopScan is journaled before closing.
  // Otherwise Close could overtake the eject.
  ASSERT_TRUE(AwaitJournal(vendor_, "StopScan"));
  driver_.Close();
  EXPECT_EQ(VendorCalls(vendor_.Journal()).at(0), "MoveFilm(15000,60)");
  EXPECT_EQ(VendorCalls(vendor_.Journal()).at(1), "StopScan()");
  // The move was journaled on a thread whose number differs from StandinThreadNumber() taken on
  // the test's thread.
  EXPECT_NE(vendor_.Journal().CallsOf("MoveFilm").at(0).Thread, StandinThreadNumber());
  EXPECT_FALSE(driver_.ComContext().has_value());
}

TEST_F(PakonKernelDriverTest, ClosingDuringAnEjectLeavesTheShutdownToTheEjectThread) {
  vendor_.Config().MoveFilmHoldMs = 2000;  // the move returns only after its time, as the server's does
  Connect();
  driver_.Eject();
  ASSERT_TRUE(AwaitJournal(vendor_, "MoveFilmHeld"));  // the film moves
  driver_.Close();
  // Close came back while the film still moved: nothing of the eject has returned yet.
  EXPECT_TRUE(vendor_.Journal().CallsOf("MoveFilm").empty());
  EXPECT_FALSE(driver_.ComContext().has_value());
  // Every reference being released here means the eject thread finished both the move and the
  // shutdown.
  ASSERT_TRUE(AwaitJournal(vendor_, ""));
  const std::vector<std::string> calls = VendorCalls(vendor_.Journal());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "MoveFilm(15000,60)");
  EXPECT_EQ(calls[1], "StopScan()");
  // The connection was shut down after the eject, on its thread.
  EXPECT_NE(vendor_.Journal().CallsOf("CBUnadvise").at(0).Thread, StandinThreadNumber());
}

// Without Initialize, every operation is a no-op. GetRollCount answers -1 and sets failed, and
// GetAndClearLastError answers -1.
TEST_F(PakonKernelDriverTest, WithoutAConnectionNothingReachesTheServer) {
  driver_.Eject();
  driver_.StartScan(ScanRequest{});
  driver_.StartMotor(-1, true);
  driver_.StopMotor();
  driver_.StopScan();
  driver_.Calibrate();
  bool failed = false;
  EXPECT_EQ(driver_.GetRollCount(failed), -1);
  EXPECT_TRUE(failed);
  EXPECT_EQ(driver_.GetAndClearLastError(), -1);
  EXPECT_TRUE(vendor_.Journal().Calls().empty());
}

TEST_F(PakonKernelDriverTest, ConnectedItReportsTheServersRollCountAndHoldsTheContext) {
  vendor_.Config().RollCount = 3;
  Connect();
  bool failed = true;
  EXPECT_EQ(driver_.GetRollCount(failed), 3);
  EXPECT_FALSE(failed);
  ASSERT_TRUE(driver_.ComContext().has_value());
  EXPECT_EQ(driver_.ComContext()->AdviseCookie, 7);
  driver_.Calibrate();
  EXPECT_EQ(VendorCalls(vendor_.Journal()), std::vector<std::string>{"GetRollCount()"});
}

// Handlers are subscribed before connecting, and none runs through a scan, an eject or a close.
TEST_F(PakonKernelDriverTest, SubscriptionsAreAcceptedAndNeverCalled) {
  int calls = 0;
  driver_.SubscribeScanLine([&](IScannerDriver&, const ScanLineEventArgs&) { ++calls; });
  driver_.SubscribeFilmEvent([&](IScannerDriver&, const FilmEventArgs&) { ++calls; });
  driver_.SubscribeRawReadout([&](IScannerDriver&, const ScanLineEventArgs&) { ++calls; });
  Connect();
  driver_.StartScan(ScanRequest{});
  driver_.Eject();
  driver_.Close();
  EXPECT_EQ(calls, 0);
}

// The failure configured for InitializeScanner makes Initialize throw rather than return false.
// The message carries the code in hex with a hint, and nothing stays connected or referenced
// afterwards.
TEST_F(PakonKernelDriverTest, AFailedConnectionRaisesTheBridgesReason) {
  vendor_.Config().Failures.push_back({"InitializeScanner", 1, static_cast<int32_t>(0x80070015)});
  try {
    driver_.Initialize(nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "InitializeScanner failed: 0x80070015 (scanner not powered/connected?)");
  }
  EXPECT_FALSE(driver_.ComContext().has_value());
  EXPECT_EQ(Standin::LiveReferences(), 0);
}

// A dismissal set during creation makes Initialize return false rather than throw. The second,
// undisturbed attempt connects and leaves the flag at 0, so Initialize clears it before each
// attempt.
TEST_F(PakonKernelDriverTest, ADialogClosedWhileTheServerStartedLeavesItDisconnected) {
  vendor_.WhileCreating = [] { ComBridge::DialogDismissed.store(1); };
  ComBridge::DialogDismissed.store(1);  // left from earlier: cleared before the attempt, set again during it
  EXPECT_FALSE(driver_.Initialize(nullptr));
  EXPECT_FALSE(driver_.ComContext().has_value());
  EXPECT_EQ(Standin::LiveReferences(), 0);
  vendor_.WhileCreating = nullptr;
  EXPECT_TRUE(driver_.Initialize(nullptr));
  EXPECT_EQ(ComBridge::DialogDismissed.load(), 0);
}

TEST(PakonKernelDriverRelease, ReleasingTheDriverShutsItsConnectionDown) {
  ConsoleCapture capture;
  FakeVendorServer vendor;
  {
    PakonKernelDriver driver;
    ASSERT_TRUE(driver.Initialize(nullptr));
    driver.Eject();
  }
  // Released during the eject: its thread shuts the connection down when the move has ended.
  EXPECT_TRUE(AwaitJournal(vendor, ""));
  EXPECT_EQ(Standin::LiveReferences(), 0);
  EXPECT_EQ(Standin::LiveObjects(), 0);
}

}  // namespace
