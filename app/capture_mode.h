// Capture mode ("--video-audio-generation"): a developer mode that records a session as a video with its sounds.
// These are the calls the start-up, the scan control, the save-done message and the window's destruction make;
// each does nothing outside capture mode. Process-wide; the calls other than TransitionScreenshots come from the
// UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/screenshot_logger.h"
#include "app/transition_hooks.h"

class TimestampWriter;

namespace CaptureMode {

// Where the sessions go unless the start-up says otherwise.
inline constexpr const char* kDefaultRoot = "C:\\scanner\\capture\\";

// root + "session_" + the Unix milliseconds as 13 upper-case hex digits.
std::string SessionFolder(const std::string& rootUtf8, int64_t unixMs);

// Start-up: forms the session folder from the current time, opens the cut list there and logs
// "[CAP] Capture dir: <folder>". The screen grabber is what the screenshots will be taken with.
void Start(std::shared_ptr<IScreenGrabber> grabber, const std::string& rootUtf8 = kDefaultRoot);
// The session folder; none outside capture mode.
std::optional<std::string> Folder();
// The main window, for the transition hook's adoption; given when the window is created.
void SetMainWindow(uintptr_t window);

// The scan control, when a scan starts: the first time only, makes the screenshot logger for the session
// folder, aims it at the main window in fast mode, and hands it to the log writer (when there is one).
void OnScanStarting(uintptr_t mainWindow, TimestampWriter* logWriter);
// The save-done message in Saving: a "save_done" screenshot, the index closed, the logger detached from the log
// writer.
void OnSaveDone(TimestampWriter* logWriter);
// The window's destruction, after the sound feedback has shut down: closes the cut list (the video reads it),
// closes the index, writes "promo.avi" ("[AVI] Failed: <reason>" when that fails), disposes of the logger.
void Finish(TimestampWriter* logWriter);

// The state machine's view of the logger, valid for the life of the process: forwards to the logger once there
// is one.
ITransitionScreenshots& TransitionScreenshots();

// The logger of this session, if made (for tests).
std::shared_ptr<ScreenshotLogger> Logger();
// Forgets everything (for tests).
void ResetForTest();

}  // namespace CaptureMode
