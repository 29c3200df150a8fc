// The one place where the program talks to the vendor's in-process COM scan server: connecting (library, object,
// callback sink, the four interfaces), the installation check, and one thin wrapper per vendor method.
//
// Every wrapper takes the ComContext first and returns the server's HRESULT unchanged, or -1 without calling the
// server when the context is absent, the interface it needs is null, or its connection has been shut down. Outs are
// zeroed before the call. Wrappers write no log lines (GetAndClearLastError excepted); their callers log.
//
// Threads: Initialize runs on the connecting thread and enters the multithreaded apartment there; the interfaces are
// then used without marshalling from any thread. Calls through ISavePictures are serialised by the save-group
// mutex; a caller that needs several of them in a row (frame, lend, render, take back) holds it across the sequence.
// Shutdown first tells the holders of the context, then waits for calls in flight, and only then releases.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "scanner/com_context.h"
#include "scanner/vendor_interfaces.h"

// The main window as the bridge receives it (an HWND in the Windows program), as in scanner_driver.h.
using WindowHandle = void*;

namespace ComBridge {

inline constexpr const char* kServerFolder = "C:\\Program Files\\Pakon\\F-X35 COM SERVER";
inline constexpr const char* kVendorLibrary = "PakonIMAu.dll";
// Posted to s_hWnd for every progress callback of the server: wParam the operation code, lParam the status.
inline constexpr uint32_t WM_COM_EVENT = 0x8001;
// Positions in GetStripInfo's values.
inline constexpr int kStripHeightIndex = 4;
inline constexpr int kStripLengthIndex = 5;

// Target of the callback messages; set by Initialize.
extern std::atomic<WindowHandle> s_hWnd;
// 1 once the window's dialog watcher closed a dialog box of the process.
extern std::atomic<int32_t> DialogDismissed;

// Reason of the last failed Initialize; empty after a successful one.
std::string LastError();
// The developer hook library loaded before the vendor library; empty (the default) loads nothing.
void SetHookLibraryPath(const std::string& path);

// Connects; none with LastError set on failure, having released everything it obtained, in reverse order.
std::optional<ComContext> Initialize(WindowHandle window);
// Tells the holders, unregisters the sink and releases the four interfaces. Does nothing for an absent context or
// one that is not (or no longer) connected, so a second Shutdown never releases twice.
void Shutdown(const std::optional<ComContext>& context);
// Empty when the server's files are installed, else "Missing: " and what is missing, joined by ", ".
std::string CheckDlls();

// Holders of a context (the save pipeline, the scan server) drop it here; the listener runs on the thread that
// shuts down, before anything is released, and must not call the bridge. Add-only, safe from any thread.
void AddShutdownListener(std::function<void(const ComContext&)> listener);
// Serialises the save group's calls; recursive so a sequence can hold it across single wrapper calls.
std::recursive_mutex& SaveGroupMutex();

bool QueryInterfaceLogged(void* object, const VendorGuid& iid, const std::string& name, void*& result);
// Release when not null.
void ReleaseInterface(void* object);
// CBUnadvise when both are non-zero.
void Unadvise(void* longOps, int32_t cookie);
// Release when not null, then null the pointer.
void ReleaseComObject(void*& object);

// IScanPictures.
int32_t StartScan(const std::optional<ComContext>& context, int32_t resolution, int32_t filmType, int32_t a,
                  int32_t b, int32_t controlFlags, const std::optional<std::string>& text);
int32_t StopScan(const std::optional<ComContext>& context);
// timeMs -1 runs until StopFilm; the sign of speed gives the direction.
int32_t MoveFilm(const std::optional<ComContext>& context, int32_t timeMs, int32_t speed);
int32_t StopFilm(const std::optional<ComContext>& context);

// ISavePictures.
// The roll count; -1 with failed set when there is no connection or the server fails.
int32_t GetRollCount(const std::optional<ComContext>& context, bool& failed);
int32_t GetPictureCountScanGroup(const std::optional<ComContext>& context, int32_t group, int32_t& strips,
                                 int32_t& pictures, int32_t& third);
int32_t MoveOldestRollToSaveGroup(const std::optional<ComContext>& context);
// The third out is the picture count.
int32_t GetPictureCountSaveGroup(const std::optional<ComContext>& context, int32_t& a, int32_t& b,
                                 int32_t& pictures, int32_t& d, int32_t& e);
int32_t ReleaseSaveGroup(const std::optional<ComContext>& context);
// The server writes path + "." + the format's extension. Two zeros follow the quality in the call.
int32_t SaveToDisk(const std::optional<ComContext>& context, int32_t picture, const std::string& path,
                   int32_t control, int32_t width, int32_t height, int32_t a, int32_t b, int32_t format,
                   int32_t quality);
// Lends the caller's block until ClientMemoryBufferClear; it must stay alive and unmoved until then.
int32_t ClientMemoryBufferAdd(const std::optional<ComContext>& context, void* buffer, int32_t size);
int32_t ClientMemoryBufferClear(const std::optional<ComContext>& context);
int32_t SaveToClientMemory(const std::optional<ComContext>& context, int32_t picture, int32_t control,
                           int32_t width, int32_t height, int32_t a, int32_t b, int32_t format, int32_t c);
// The first eight of the server's sixteen values; kStripHeightIndex and kStripLengthIndex name two of them.
int32_t GetStripInfo(const std::optional<ComContext>& context, int32_t selector, std::array<int32_t, 8>& values);
int32_t SetSaveGroupOption(const std::optional<ComContext>& context, int32_t a, int32_t b, int32_t c);
int32_t GetPictureFraming(const std::optional<ComContext>& context, int32_t picture, int32_t& risk,
                          int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
int32_t PutPictureFramingUserInfo(const std::optional<ComContext>& context, int32_t picture, int32_t left,
                                  int32_t top, int32_t right, int32_t bottom);

// ITLXMain: logs the call and the server's error texts ("[RESET] ..."), returns the call's HRESULT.
int32_t GetAndClearLastError(const std::optional<ComContext>& context);

}  // namespace ComBridge
