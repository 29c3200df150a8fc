// The main window's private messages: every thread that reports to the window posts one of these (never sends).
#pragma once

#include <cstdint>

namespace PakonScan {

inline constexpr uint32_t kWmApp = 0x8000;
inline constexpr uint32_t WM_COM_EVENT = kWmApp + 1;              // operation code, status
inline constexpr uint32_t WM_DRIVER_INIT_DONE = kWmApp + 2;       // 1 = a driver is attached, 0 = none
inline constexpr uint32_t WM_SAVE_PROGRESS = kWmApp + 3;          // frame index from 0, number of frames
inline constexpr uint32_t WM_SAVE_DONE = kWmApp + 4;              // 1 = success, 0 = failure; lParam below
inline constexpr uint32_t WM_DETECT_PROGRESS = kWmApp + 5;        // 0 = started, 1 = finished; frames found
inline constexpr uint32_t WM_FILM_REMOVED_DEFERRED = kWmApp + 6;
inline constexpr uint32_t WM_DISCOVERY_RESULT = kWmApp + 7;
inline constexpr uint32_t WM_WARMUP_DONE = kWmApp + 8;
inline constexpr uint32_t WM_FILM_ENDED = kWmApp + 9;
inline constexpr uint32_t WM_THUMB_READY = kWmApp + 10;
inline constexpr uint32_t WM_COUNTDOWN_TIMEOUT = kWmApp + 11;
inline constexpr uint32_t WM_RECOVERY_PROGRESS = kWmApp + 12;     // gather steps done, in total
inline constexpr uint32_t WM_RECOVERY_DONE = kWmApp + 13;
inline constexpr uint32_t WM_FULLROLL_DONE = kWmApp + 14;
inline constexpr uint32_t WM_FULLROLL_STEP = kWmApp + 15;         // 0 = RGBI, 1 = RGB, 2 = corrected positive
inline constexpr uint32_t WM_AUTO_SAVE_FRAMES = kWmApp + 16;     // 0, or kWaitingFrameSaves
// From the scan recorder on the capture thread, which must neither fire the state machine nor wait for a window:
// the film arrived (FilmDataArrived is fired on the UI thread), and the film message was changed (shown there).
inline constexpr uint32_t WM_FILM_DATA_ARRIVED = kWmApp + 17;
inline constexpr uint32_t WM_FILM_MESSAGE_CHANGED = kWmApp + 18;

// lParam of WM_SAVE_DONE names the run that ended: the run's number times 2, plus kSaveDoneEndsScan on the
// scan-data recorder's message that ends a scan (only the end of a save, reprocess or automatic frame save opens
// the roll folder). The UI thread numbers the runs from 1: one number per scan, which the scanner save after it
// carries too (the save is the end of that scan on the vendor server's road), and one per reprocess and per
// automatic frame save. 0 names no run. A message ends or cancels a scan only when it names that scan.
inline constexpr intptr_t kSaveDoneEndsScan = 1;
constexpr intptr_t SaveDoneParam(intptr_t run, bool endsScan) { return run * 2 + (endsScan ? kSaveDoneEndsScan : 0); }
constexpr intptr_t SaveDoneRun(intptr_t lParam) { return lParam / 2; }
// wParam of WM_AUTO_SAVE_FRAMES posted when a run ended while frame saves were waiting for the pipeline.
inline constexpr uintptr_t kWaitingFrameSaves = 1;

// Timers of the main window.
inline constexpr uintptr_t kSupervisionTimer = 104;  // every 500 ms
inline constexpr uintptr_t kPulseTimer = 120;        // every 100 ms

}  // namespace PakonScan
