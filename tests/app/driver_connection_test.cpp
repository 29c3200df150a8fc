/*
 * Tests how a scanner connection attempt, which may run off the UI thread, leaves an outcome that
 * only AdoptConnectionOutcome applies to PakonScan's window fields (s_driver, s_noDriverStatus,
 * s_discovery and the settings). The fixture points the log directory at a temp folder, installs a
 * recording message poster and resets every PakonScan static before and after each test, because
 * those statics outlive a single test. With the "replay" driver choice, a missing replay file
 * gives a failed attempt and an existing file gives a connected driver. The remaining tests check
 * the diagnostic report text and the fixed discovery scenarios.
 */
#include "app/driver_connection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/discovery_settings.h"
#include "app/window_messages.h"
#include "app/window_state.h"
#include "base/file.h"
#include "base/log_directory.h"
#include "base/path_text.h"
#include "output/save_host.h"
#include "output/save_pipeline.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

// Posts can arrive from the connecting thread while the test reads, so the message list is guarded
// by a mutex.
class RecordingPoster final : public SavePipeline::IMessagePoster {
 public:
  void Post(SavePipeline::WindowHandle, uint32_t message, uintptr_t, intptr_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(message);
  }
  // Returns a copy taken under the lock, so callers compare a stable snapshot.
  std::vector<uint32_t> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::vector<uint32_t> messages_;
};

class Connection : public ::testing::Test {
 protected:
  // s_driverChoice "replay" makes the attempt's success depend only on s_replayPath, which each
  // test sets.
  void SetUp() override {
    LogDirectory::ResetForTest();
    LogDirectory::InitFrom({{folder_.Path(), "desktop"}});
    SavePipeline::SetMessagePoster(&poster_);
    PakonScan::s_settings = std::make_unique<AppSettings>();
    PakonScan::s_settings->InstallId = "IRHab1";
    PakonScan::s_settings->StorageMode = StorageMode::None;
    PakonScan::s_helpDialogPosted = false;
    PakonScan::s_driver.reset();
    PakonScan::s_discovery.reset();
    PakonScan::s_driverChoice = "replay";
    SavePipeline::s_flipVertical = false;
    // Discards any outcome left pending by earlier code, so a test's first adopt sees only its own
    // attempt.
    PakonScan::TakeConnectionOutcome();
  }
  void TearDown() override {
    PakonScan::TakeConnectionOutcome();
    // Detaches the poster before the fixture's poster_ member is destroyed, so no later post
    // reaches it.
    SavePipeline::SetMessagePoster(nullptr);
    PakonScan::s_driver.reset();
    PakonScan::s_discovery.reset();
    PakonScan::s_settings.reset();
    PakonScan::s_driverChoice.reset();
    PakonScan::s_replayPath.reset();
    LogDirectory::ResetForTest();
  }

  std::string Diag() const {
    // Reads diag.txt from the log directory that SetUp pointed at the temp folder.
    return ReadFileText(PathToUtf8(PathFromUtf8(LogDirectory::Path()) / "diag.txt"));
  }

  TestSupport::TempFolder folder_;
  RecordingPoster poster_;
};

// Three attempts post only one WM_DISCOVERY_RESULT. The second is stopped by s_helpDialogPosted
// within this process. The third, after that flag is cleared, is stopped by HelpDialogShown, which
// adoption stored in the installation's settings.
TEST_F(Connection, AFailedFirstAttemptAsksForTheHelpDialogOncePerInstallation) {
  PakonScan::s_replayPath = folder_.File("missing.bin");
  const DiscoveryResult first = PakonScan::ConnectScanner();
  EXPECT_EQ(first.Driver, nullptr);
  // Adoption is what copies the failure into the window's status, settings and s_discovery; before
  // it these fields stay unchanged.
  ASSERT_TRUE(PakonScan::AdoptConnectionOutcome());
  EXPECT_EQ(PakonScan::s_noDriverStatus, "No scanner connected");
  EXPECT_TRUE(PakonScan::s_settings->HelpDialogShown);
  ASSERT_TRUE(PakonScan::s_discovery.has_value());
  EXPECT_EQ(PakonScan::s_discovery->FailureReason, "No USB device found");

  PakonScan::ConnectScanner();
  PakonScan::s_helpDialogPosted = false;  // a later run of the same installation
  PakonScan::ConnectScanner();
  EXPECT_EQ(poster_.Messages(), (std::vector<uint32_t>{PakonScan::WM_DISCOVERY_RESULT}));
}

TEST_F(Connection, AReplayFileConnectsAndIsAttached) {
  const std::string raw = folder_.File("raw-sensor.bin");
  std::ofstream(raw, std::ios::binary) << std::string(16000, '\0');
  PakonScan::s_replayPath = raw;
  TestSupport::ConsoleCapture console;
  const DiscoveryResult result = PakonScan::ConnectScanner();
  ASSERT_NE(result.Driver, nullptr);
  // The window's fields change only when the UI thread adopts the outcome, once.
  EXPECT_EQ(PakonScan::s_driver, nullptr);
  ASSERT_TRUE(PakonScan::AdoptConnectionOutcome());
  // The first adopt takes the pending outcome, so a second finds none and returns false.
  EXPECT_FALSE(PakonScan::AdoptConnectionOutcome());
  EXPECT_EQ(PakonScan::s_driver, result.Driver);
  EXPECT_EQ(PakonScan::s_noDriverStatus, "Replay mode");
  EXPECT_TRUE(SavePipeline::s_flipVertical);  // the replay driver delivers lines upside down
  // A successful adoption records the connected driver type in the settings, and no help request
  // is posted.
  EXPECT_EQ(PakonScan::s_settings->LastDriverType, "replay");
  EXPECT_TRUE(poster_.Messages().empty());
  // The diagnostics copy of the result does not keep the driver alive after the shell released it.
  EXPECT_EQ(PakonScan::s_discovery->Driver, nullptr);

  const std::string diag = Diag();
  // The report uses CRLF line endings and lists each tried driver with its result, here
  // "replay:ok".
  EXPECT_NE(diag.find("Drivers tried:\r\n  replay:ok\r\n"), std::string::npos) << diag;
  EXPECT_NE(diag.find("Failure reason: (none reported)\r\n"), std::string::npos) << diag;
  const std::vector<std::string> lines = console.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[SETTINGS] Install ID: IRHab1"), lines.end());
}

// The UI thread's side of the rule: while attempts run on another thread, it reads the window's connection fields
// freely and changes them only by adopting an outcome. The message tells it which outcome is there to adopt.
TEST_F(Connection, AttemptsOnAnotherThreadNeverTouchTheWindowsFields) {
  const std::string raw = folder_.File("raw-sensor.bin");
  std::ofstream(raw, std::ios::binary) << std::string(16000, '\0');
  TestSupport::ConsoleCapture console;
  // Even attempts use the missing file and fail, odd ones use the real file and connect. Six
  // attempts give three of each outcome racing against the reads below.
  for (int attempt = 0; attempt < 6; ++attempt) {
    PakonScan::s_replayPath = attempt % 2 == 0 ? folder_.File("missing.bin") : raw;
    std::atomic<bool> done{false};
    // ConnectScanner runs on this thread while the test thread keeps reading the window fields, as
    // the UI thread would.
    std::thread driverInit([&] {
      PakonScan::ConnectScanner();
      done = true;
    });
    size_t reads = 0;
    while (!done) {
      // What the "?" box, the help dialog, the 500 ms timer and painting read.
      reads += PakonScan::s_noDriverStatus.size() + (PakonScan::s_discovery ? 1 : 0) +
               (PakonScan::s_driver ? PakonScan::s_driver->Name().size() : 0);
    }
    driverInit.join();
    // Adoption happens only after the join, on the test thread, which stands in for the UI thread.
    ASSERT_TRUE(PakonScan::AdoptConnectionOutcome());
    EXPECT_EQ(PakonScan::s_noDriverStatus, attempt % 2 == 0 ? "No scanner connected" : "Replay mode");
    EXPECT_EQ(PakonScan::s_driver != nullptr, attempt % 2 == 1);
    EXPECT_GE(reads, 0u);
  }
}

// The help dialog's request is posted only after the outcome it shows is stored.
TEST_F(Connection, TheHelpRequestFindsItsOutcome) {
  PakonScan::s_replayPath = folder_.File("missing.bin");
  // Adopting inside Post succeeds only if ConnectScanner stored the outcome before posting the
  // request.
  class AdoptingPoster final : public SavePipeline::IMessagePoster {
   public:
    void Post(SavePipeline::WindowHandle, uint32_t message, uintptr_t, intptr_t) override {
      if (message == PakonScan::WM_DISCOVERY_RESULT) adopted = PakonScan::AdoptConnectionOutcome();
    }
    bool adopted = false;
  } poster;
  SavePipeline::SetMessagePoster(&poster);
  PakonScan::ConnectScanner();
  // Restores the fixture's poster before the local one goes out of scope, so TearDown detaches a
  // live object.
  SavePipeline::SetMessagePoster(&poster_);
  EXPECT_TRUE(poster.adopted);
  ASSERT_TRUE(PakonScan::s_discovery.has_value());
  EXPECT_EQ(PakonScan::s_discovery->FailureReason, "No USB device found");
}

// The OS line gains "(Wine)" because IsWine is set. With no Device, the Device line reads "(none
// detected)" and the JSON "device" is null. The session log path is the context's log dir joined
// with events.txt.
TEST(DiagReport, TextLineByLine) {
  DiscoveryResult result;
  result.OsName = "10";
  result.Arch = "x64";
  result.IsWine = true;
  result.DriversTried = {"usermode:fail(no device)", "kernel:fail(dll missing)"};
  result.FailureReason = "No USB device found";
  AppSettings settings;
  settings.InstallId = "IRHab1";
  settings.StorageMode = StorageMode::Registry;
  PakonScan::DiagContext context{1777665287, "2026-05-01 21:54:47", "C:\\Users\\op\\Desktop\\NORVALE-DEVEREZ-LOGS",
                                 "desktop", ""};
  EXPECT_EQ(PakonScan::DiagReportText(result, AppDiscoverySettings(settings), context),
            "NORVALE-DEVEREZ diagnostic report\r\n"
            "==================================\r\n"
            "\r\n"
            "Build:         2026-05-01 19:54\r\n"
            "Generated:     2026-05-01 21:54:47\r\n"
            "Log dir:       C:\\Users\\op\\Desktop\\NORVALE-DEVEREZ-LOGS (source: desktop)\r\n"
            "\r\n"
            "OS:            10 x64 (Wine)\r\n"
            "Device:        (none detected)\r\n"
            "\r\n"
            "DLL presence check:\r\n"
            "  (all required Pakon DLLs present)\r\n"
            "\r\n"
            "Drivers tried:\r\n"
            "  usermode:fail(no device)\r\n"
            "  kernel:fail(dll missing)\r\n"
            "\r\n"
            "Failure reason: No USB device found\r\n"
            "\r\n"
            "Discovery JSONL (single line, copy-paste-friendly):\r\n"
            "  {\"event\":\"discovery\",\"os\":\"10\",\"arch\":\"x64\",\"wine\":true,\"drivers_tried\":"
            "[\"usermode:fail(no device)\",\"kernel:fail(dll missing)\"],\"result\":\"\",\"device\":null,"
            "\"install_id\":\"IRHab1\",\"storage_mode\":\"Registry\"}\r\n"
            "\r\n"
            "For full session log, see: C:\\Users\\op\\Desktop\\NORVALE-DEVEREZ-LOGS\\events.txt\r\n");
}

TEST(DiagReport, DeviceLine) {
  DiscoveryResult result;
  // The expected Device line combines the model, the VID:PID pair written as 0F05:F135, and the
  // full hardware ID in brackets.
  result.Device = UsbDeviceInfo{"F135", "USB\\VID_0F05&PID_F135\\5&1", std::nullopt};
  AppSettings settings;
  // An empty context and default settings still yield a full report; only the Device line is
  // checked.
  const std::string text = PakonScan::DiagReportText(result, AppDiscoverySettings(settings), {});
  EXPECT_NE(text.find("Device:        Pakon F135 Ready (0F05:F135) [USB\\VID_0F05&PID_F135\\5&1]\r\n"),
            std::string::npos);
}

// Scenario indices are fixed in this order. Scenario 2 succeeds, so it has no failure result and
// DiscoveryScenarioResult returns an empty optional.
TEST(DiscoveryTest, ScenariosInOrder) {
  EXPECT_EQ(PakonScan::DiscoveryScenarioName(0), "No device, no driver");
  EXPECT_EQ(PakonScan::DiscoveryScenarioName(1), "Device found (F235), no driver");
  EXPECT_EQ(PakonScan::DiscoveryScenarioName(2), "WinUSB connects successfully");
  EXPECT_EQ(PakonScan::DiscoveryScenarioName(3), "Kernel driver fallback");
  EXPECT_EQ(PakonScan::DiscoveryScenarioResult(0)->FailureReason, "No USB device found");
  EXPECT_EQ(PakonScan::DiscoveryScenarioResult(1)->Device->HardwareId, "USB\\VID_04B4&PID_F235\\0");
  EXPECT_FALSE(PakonScan::DiscoveryScenarioResult(2).has_value());
}

}  // namespace
