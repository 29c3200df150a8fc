// Process-wide state of the scanner program that the state machine and the scan-data handlers share with the main
// window. Plain fields are used on the UI thread only; fields read by other threads are atomic.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/scanner_transitions.h"
#include "base/thumb_swap_chain.h"

namespace PakonScan {

extern std::unique_ptr<ScannerStateMachine> s_stateMachine;  // made by ConfigureStateMachine

extern std::atomic<bool> s_connected;         // set by the connection-change report
extern bool s_filmMessageGreen;               // the film message pulses green
extern bool s_scanning;                       // true while in Scanning
extern std::atomic<int> s_watcherHold;        // 1: the dialog watcher thread leaves dialog boxes alone
extern bool s_filmRemovedDuringSave;          // the film left the scanner while the scan was being saved
extern int s_retryTicks;                      // 500 ms ticks in Disconnected since the last connection attempt
extern int s_probeFailures;                   // heartbeat probe state
extern int s_lastRollCount;
extern std::string s_faultText;               // shown on entry to Error and ErrorFilmInGuide when not empty
extern bool s_filmInGuideFault;
extern int s_scanCompleteTicks;               // ticks spent in ScanComplete

extern ThumbSwapChain s_scanThumbs;           // live scan thumbnail: capture thread to UI thread
// The film type the operator chose in the main window (a FilmColor value). Colour negative at start whatever the
// stored preference says; the save pipeline and the recorder read it on their own threads.
extern std::atomic<int32_t> s_filmColor;

}  // namespace PakonScan
