/*
 * Defines the shared scanner globals declared in the header. All start empty, false or zero except
 * the film colour, which starts at 1.
 */
#include "app/pakon_scan_state.h"

namespace PakonScan {

std::unique_ptr<ScannerStateMachine> s_stateMachine;
std::atomic<bool> s_connected{false};
bool s_filmMessageGreen = false;
bool s_scanning = false;
std::atomic<int> s_watcherHold{0};
bool s_filmRemovedDuringSave = false;
int s_retryTicks = 0;
int s_probeFailures = 0;
int s_lastRollCount = 0;
std::string s_faultText;
bool s_filmInGuideFault = false;
int s_scanCompleteTicks = 0;
ThumbSwapChain s_scanThumbs;
std::atomic<int32_t> s_filmColor{1};

}  // namespace PakonScan
