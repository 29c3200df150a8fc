/*
 * Defines the process-wide fields declared in window_state.h and sets their starting values.
 * g_lastSaveRun stays private to this file, so run numbers are handed out only through NewSaveRun.
 */
#include "app/window_state.h"

namespace PakonScan {

std::optional<std::string> s_driverChoice;
std::optional<std::string> s_replayPath;
bool s_discoveryTest = false;
bool s_postScanCheck = false;
bool s_ccdExperiments = false;
bool s_captureMode = false;

std::shared_ptr<TimestampWriter> s_timestampWriter;
uint32_t s_processId = 0;
std::atomic<WindowHandle> s_mainWindow{nullptr};

std::shared_ptr<IScannerDriver> s_driver;
std::optional<DiscoveryResult> s_discovery;
std::string s_noDriverStatus;
bool s_helpDialogPosted = false;
std::unique_ptr<AppSettings> s_settings;
int s_testScenario = 0;
int s_testTicks = 0;

// Four back-off stages in 500 ms ticks: 10, 30, 60 and 120 ticks, that is 5, 15, 30 and 60
// seconds.
const std::array<int, 4> s_backoffTable = {10, 30, 60, 120};
int s_backoffStage = 0;
std::atomic<bool> s_initRunning{false};
int s_cooldownTicks = 0;

std::optional<ScanRequest> s_pendingScan;
uint32_t s_warmupNumber = 0;
std::shared_ptr<std::atomic<bool>> s_scanCancel;
std::atomic<intptr_t> s_scanRun{0};
namespace {
intptr_t g_lastSaveRun = 0;  // UI thread
}  // namespace
// Pre-increment, so the first run is 1 and 0 stays free to name no run.
intptr_t NewSaveRun() { return ++g_lastSaveRun; }
bool s_autoFrameSavePending = false;
std::optional<std::string> s_lastFullrollPath;
std::optional<std::string> s_recoveryStatus;

std::atomic<int> s_currentStep{0};
SharedText s_filmMessage("Gently remove film");
int s_pulseTick = 0;
int64_t s_lastConnColor = -1;
std::atomic<int> s_watcherRunning{0};

}  // namespace PakonScan
