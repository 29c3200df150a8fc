// The save pipeline's control layer: the switches the shell sets, the cancel request, the window messages through
// which a run reports to the main window, the save log, and the rule that only one run is active at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/thumb_swap_chain.h"
#include "output/save_host.h"

namespace SavePipeline {

// Posted to the notify window: wParam and lParam as noted.
inline constexpr uint32_t WM_SAVE_PROGRESS = 0x8003;    // position just finished (0-based), count of the run
inline constexpr uint32_t WM_SAVE_DONE = 0x8004;        // 1 success / 0 failure, 0; the text is StatusText()
inline constexpr uint32_t WM_DETECT_PROGRESS = 0x8005;  // 0 start / 1 end, 0 / number of frames detected

// Switches of the shell. A run copies them into its record when it starts (CaptureRunSettings) and goes by that copy.
extern std::atomic<bool> s_autoPortraitRotation;  // turn positives upright (initially on)
extern std::atomic<bool> s_tailFirst;             // the vendor server's last roll went through tail first
extern std::atomic<bool> s_emulsionDown;          // ... and emulsion side down
extern std::atomic<bool> s_flipVertical;          // the attached driver delivers lines upside down
// 1 once the operator cancelled; a request, not a setting: polled at the moment of use, before each frame or tile,
// and cleared when a run starts.
extern std::atomic<int32_t> s_cancelRequested;
// 1 once the program is ending (set by the shell's shutdown, never cleared): the scanner save stops fetching the roll
// at the next window, so the shell can close the connection with no fetch in progress, and a frame being saved stops
// before its positive (SaveFrame), so the run ends within the exit's bound. The operator's cancel does
// not stop the fetch: the window releases the server's copy after the save, so the roll must be whole on disk.
extern std::atomic<int32_t> s_exiting;
extern std::atomic<WindowHandle> s_notifyWindow;
// The frames' thumbnails: the run's thread writes, the main window reads.
extern ThumbSwapChain s_thumbnails;

void SetNotifyWindow(WindowHandle window);
void PostProgress(int32_t done, int32_t total);
// Stores the text, then posts WM_SAVE_DONE with the calling thread's RunTag as lParam: the last act of every run.
void SetStatus(bool ok, const std::string& text);

// What the window knows a run by: the lParam of the run's WM_SAVE_DONE. Set by the thread that runs the run (or that
// asks for it, where a refusal is reported on the asking thread) for as long as the object lives; nests. A thread
// without one posts 0. Each thread has its own: a run's end can never carry another run's tag.
class RunTag {
 public:
  explicit RunTag(intptr_t tag);
  ~RunTag();
  RunTag(const RunTag&) = delete;
  RunTag& operator=(const RunTag&) = delete;
  // The calling thread's tag, 0 when none.
  static intptr_t Current();

 private:
  intptr_t previous_;
};
void PostDetectionState(int32_t state, int32_t count);

std::string StatusText();
// The roll folder of the last run that made one; the window opens it after a successful save.
std::optional<std::string> LastRollDirectory();
void StoreLastRollDirectory(const std::string& rollDir);
// The roll time stamp of the current (or last) run.
std::string StoredRollTimestamp();
void StoreRollTimestamp(const std::string& timestamp);

// A new roll time stamp from the UTC clock: "yyyy-MM-dd-HHmmss".
std::string RollTimestamp();

// One line to standard output and to "save_log.txt" in the output directory: the active run's (see RunSaveLog),
// else the setting's. On a thread that holds a frame's report the line waits there for the frame's turn. Never
// throws.
void Log(std::string_view message);
// Replaces "save_log.txt" in outputDirectory by an empty file; failures are ignored.
void ResetSaveLog(const std::string& outputDirectory);
// Creates outputDirectory with its parents; failures are ignored.
void CreateOutputDirectory(const std::string& outputDirectory);

// While one exists, Log writes into the save log of this output directory: a run's lines stay in the folder it
// started with. Made by the run's thread for the run's duration; may nest (the inner one wins until it ends).
class RunSaveLog {
 public:
  explicit RunSaveLog(const std::string& outputDirectory);
  ~RunSaveLog();
  RunSaveLog(const RunSaveLog&) = delete;
  RunSaveLog& operator=(const RunSaveLog&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The slot of the one run that may be active: the runs share these members, the save log and the orientation
// classifier's single arena. Movable, so a run can take it on one thread and end on another.
class RunGuard {
 public:
  // The slot when it is free, else none.
  static std::optional<RunGuard> TryAcquire();
  RunGuard(RunGuard&& other) noexcept;
  RunGuard& operator=(RunGuard&&) = delete;
  ~RunGuard();

 private:
  RunGuard() = default;
  bool owns_ = true;
};

// The status of a request refused because another run is active.
inline constexpr const char* kBusyText = "Another save is still running - try again when it has finished";

}  // namespace SavePipeline
