// Connecting to the vendor server and letting go of it, the callback sink, and the installation check.
#include "scanner/com_bridge.h"

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "base/console.h"
#include "base/hex_text.h"
#include "scanner/com_bridge_internal.h"
#include "scanner/com_platform.h"

namespace ComBridge {

// Atomic because Initialize stores it on the connecting thread while Awake reads it on the
// server's threads; while it is null, each event is dropped with a log line.
std::atomic<WindowHandle> s_hWnd{nullptr};
std::atomic<int32_t> DialogDismissed{0};

namespace {

// Held only while one of the two strings is copied or assigned, never across a server call, a file
// check or a log line.
std::mutex g_stateLock;
std::string g_lastError;        // guarded by g_stateLock
std::string g_hookLibraryPath;  // guarded by g_stateLock

// Taken shared by every wrapper call and exclusively only when Initialize appends a context or
// Shutdown removes one.
std::shared_mutex g_connectionLock;
// A context counts as live while an equal record is in this list; equality is the defaulted
// field-by-field compare, so a copy held elsewhere keeps matching until Shutdown erases it.
std::vector<ComContext> g_connected;  // guarded by g_connectionLock

std::mutex g_listenersLock;
// Copy-on-write: AddShutdownListener swaps in a new vector, and Shutdown copies the pointer and
// iterates its snapshot outside the lock, so a listener added meanwhile cannot disturb the loop.
std::shared_ptr<const std::vector<std::function<void(const ComContext&)>>> g_listeners;

// Cast to unsigned so a failing (negative) result is formatted from its 32-bit pattern.
std::string ResultText(VendorResult result) { return HexCode(static_cast<uint32_t>(result)); }

std::string PointerText(const void* pointer) { return HexValue(reinterpret_cast<uintptr_t>(pointer)); }

void SetLastError(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_lastError = text;
}

// The failure paths of Initialize: the reason is remembered and shown as a status line.
std::optional<ComContext> Fail(const std::string& reason) {
  SetLastError(reason);
  Console::WriteLine("[STATUS] " + reason);
  return std::nullopt;
}

// The object handed to the server's CBAdvise. Static and never freed: the server may hold it past any connection.
struct CallbackSink {
  // COM callers read the object's first word as its method table, so slots must stay the first
  // member.
  const CallbackSinkSlots* slots;
  // Bookkeeping for the server only: nothing is freed when it reaches zero.
  std::atomic<int32_t> references;
};

VendorResult NORVALE_COM_CALL SinkQueryInterface(void* self, const VendorGuid*, void** object);
uint32_t NORVALE_COM_CALL SinkAddRef(void* self);
uint32_t NORVALE_COM_CALL SinkRelease(void* self);
VendorResult NORVALE_COM_CALL Awake(void* self, int32_t op, int32_t status);

// The three IUnknown methods come first in their standard order; Awake follows as the callback's
// own method.
constexpr CallbackSinkSlots kSinkSlots{{SinkQueryInterface, SinkAddRef, SinkRelease}, Awake};
// Starts at zero; Initialize sets one reference before each CBAdvise, since the same sink serves
// every connection.
CallbackSink g_sink{&kSinkSlots, 0};

// Every interface is answered with the sink itself: the server only ever calls Awake.
VendorResult NORVALE_COM_CALL SinkQueryInterface(void* self, const VendorGuid*, void** object) {
  // A null out is not written, but the reference is still counted.
  if (object != nullptr) *object = self;
  g_sink.references.fetch_add(1);
  return kVendorOk;
}

// Returns the count after the change, as COM's AddRef and Release do.
uint32_t NORVALE_COM_CALL SinkAddRef(void*) { return static_cast<uint32_t>(g_sink.references.fetch_add(1) + 1); }

uint32_t NORVALE_COM_CALL SinkRelease(void*) { return static_cast<uint32_t>(g_sink.references.fetch_sub(1) - 1); }

// Runs on a thread of the server: only logs and hands the event to the window's thread.
VendorResult NORVALE_COM_CALL Awake(void*, int32_t op, int32_t status) {
  try {
    Console::WriteLine("[CALLBACK] Awake op=" + std::to_string(op) + " status=" + std::to_string(status));
    // Loaded once, so the null test and the post use the same handle even if Initialize stores a
    // new one meanwhile.
    WindowHandle window = s_hWnd.load();
    // op goes through intptr_t before the unsigned cast so a negative code is sign-extended and
    // the window can read wParam back as signed; op=2, status=-5 posts wParam 2 and lParam -5.
    if (window == nullptr) {
      Console::WriteLine("[CALLBACK] s_hWnd is ZERO \xE2\x80\x94 skipping PostMessage!");
    } else if (!ComPlatform().PostWindowMessage(window, WM_COM_EVENT, static_cast<uintptr_t>(intptr_t{op}),
                                                intptr_t{status})) {
      // The event is lost; only this line records it.
      Console::WriteLine("[CALLBACK] PostMessageA FAILED hwnd=" + PointerText(window));
    }
  } catch (...) {
    // Nothing may unwind into the server's thread.
  }
  // Success is returned even when the post failed, so the server never sees an error from the
  // sink.
  return kVendorOk;
}

std::string FileNameOf(const std::string& path) {
  // Either separator counts: "dir\\sub/hook.dll" gives "hook.dll"; a name without one is returned
  // whole.
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void LoadHookLibrary(IComPlatform& platform) {
  std::string path;
  {
    std::lock_guard<std::mutex> hold(g_stateLock);
    // Copied under the lock so the load itself runs without holding it.
    path = g_hookLibraryPath;
  }
  // A path that names no file is skipped without a log line, unlike a failed load.
  if (path.empty() || !platform.FileExists(path)) return;
  uint32_t error = 0;
  void* module = platform.LoadLibraryByName(path, error);
  if (module != nullptr) {
    Console::WriteLine("[HOOK] " + FileNameOf(path) + " loaded EARLY at " + PointerText(module));
  } else {
    Console::WriteLine("[HOOK] " + FileNameOf(path) + " FAILED to load");
  }
}

}  // namespace

namespace Internal {

std::shared_mutex& ConnectionLock() { return g_connectionLock; }

bool IsConnected(const std::optional<ComContext>& context) {
  return context && std::find(g_connected.begin(), g_connected.end(), *context) != g_connected.end();
}

}  // namespace Internal

std::string LastError() {
  std::lock_guard<std::mutex> hold(g_stateLock);
  return g_lastError;
}

void SetHookLibraryPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_stateLock);
  g_hookLibraryPath = path;
}

std::recursive_mutex& SaveGroupMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

void AddShutdownListener(std::function<void(const ComContext&)> listener) {
  std::lock_guard<std::mutex> hold(g_listenersLock);
  auto next = g_listeners ? std::make_shared<std::vector<std::function<void(const ComContext&)>>>(*g_listeners)
                          : std::make_shared<std::vector<std::function<void(const ComContext&)>>>();
  next->push_back(std::move(listener));
  g_listeners = std::move(next);
}

bool QueryInterfaceLogged(void* object, const VendorGuid& iid, const std::string& name, void*& result) {
  void* found = nullptr;
  const VendorResult hr = SlotsOf<VendorUnknownSlots>(object).QueryInterface(object, &iid, &found);
  // A server that claims success without an interface would only move the crash to the first call.
  if (hr >= 0 && found != nullptr) {
    result = found;
    Console::WriteLine("[COM] QI " + name + " -> " + PointerText(found));
    return true;
  }
  result = nullptr;
  Console::WriteLine("[STATUS] QI " + name + " failed: " + ResultText(hr));
  return false;
}

void ReleaseInterface(void* object) {
  if (object != nullptr) SlotsOf<VendorUnknownSlots>(object).Release(object);
}

void Unadvise(void* longOps, int32_t cookie) {
  if (longOps != nullptr && cookie != 0) SlotsOf<LongOpsCBSlots>(longOps).CBUnadvise(longOps, cookie);
}

void ReleaseComObject(void*& object) {
  ReleaseInterface(object);
  object = nullptr;
}

std::optional<ComContext> Initialize(WindowHandle window) {
  // Cleared first so that a successful connection leaves it empty.
  SetLastError("");
  // Stored before CBAdvise so the very first callback already has a target.
  s_hWnd.store(window);
  IComPlatform& platform = ComPlatform();

  // Error boxes off and the server folder on the search path before any load, so libraries the
  // server needs resolve from that folder; the hook library loads ahead of the vendor library.
  platform.SuppressErrorBoxes();
  platform.SetLibraryFolder(kServerFolder);
  LoadHookLibrary(platform);

  uint32_t loadError = 0;
  void* library = platform.LoadLibraryByName(kVendorLibrary, loadError);
  if (library == nullptr) {
    return Fail(std::string("LoadLibraryW(\"") + kVendorLibrary + "\") failed with error " +
                std::to_string(loadError));
  }
  Console::WriteLine(std::string("[COM] Loaded ") + kVendorLibrary + " at " + PointerText(library));

  VendorResult hr = platform.EnterMultithreadedApartment();
  // The changed-mode result is accepted like any non-negative one; every other negative result
  // ends the connection.
  if (hr < 0 && hr != kVendorChangedMode) return Fail("CoInitializeEx failed: " + ResultText(hr));
  Console::WriteLine("[COM] CoInitializeEx -> " + ResultText(hr));

  void* longOps = nullptr;
  hr = platform.CreateInstance(VendorIds::kTlx, VendorIds::kLongOpsCB, &longOps);
  // A null object with a success result is treated as a failure too.
  if (hr < 0 || longOps == nullptr) {
    return Fail("CoCreateInstance(CLSID_TLX, ILongOpsCB) failed: " + ResultText(hr));
  }
  Console::WriteLine("[COM] CoCreateInstance -> ILongOpsCB at " + PointerText(longOps));

  g_sink.references.store(1);
  int32_t cookie = 0;
  hr = SlotsOf<LongOpsCBSlots>(longOps).CBAdvise(longOps, &g_sink, &cookie);
  // No cookie was registered, so only the created object is released.
  if (hr < 0) {
    ReleaseInterface(longOps);
    return Fail("CBAdvise failed: " + ResultText(hr));
  }
  Console::WriteLine("[COM] CBAdvise -> cookie=" + std::to_string(cookie));

  // Everything obtained so far, released in reverse order on any later failure.
  void* interfaces[3] = {nullptr, nullptr, nullptr};
  // Slots not yet filled are null and ReleaseInterface skips them; unadvise runs before the last
  // release because it calls through longOps. A failed IScanPictures query releases only
  // interfaces[0], then unadvises and releases longOps.
  const auto releaseAll = [&] {
    for (int i = 2; i >= 0; --i) ReleaseInterface(interfaces[i]);
    Unadvise(longOps, cookie);
    ReleaseInterface(longOps);
  };
  // The order fixes the indices: interfaces[0] is ITLXMain for InitializeScanner, and 0, 1, 2
  // become PMain, PScan and PSave of the context.
  const struct {
    const VendorGuid& iid;
    const char* name;
  } wanted[3] = {{VendorIds::kTlxMain, "ITLXMain"},
                 {VendorIds::kScanPictures, "IScanPictures"},
                 {VendorIds::kSavePictures, "ISavePictures"}};
  for (int i = 0; i < 3; ++i) {
    if (!QueryInterfaceLogged(longOps, wanted[i].iid, wanted[i].name, interfaces[i])) {
      releaseAll();
      // The query already wrote its own status line.
      SetLastError(std::string("QueryInterface for ") + wanted[i].name + " failed");
      return std::nullopt;
    }
  }

  Console::WriteLine("[COM] Calling InitializeScanner(1, 20000)...");
  hr = SlotsOf<TlxMainSlots>(interfaces[0]).InitializeScanner(interfaces[0], 1, 20000);
  if (hr < 0) {
    releaseAll();
    return Fail("InitializeScanner failed: " + ResultText(hr) + " (scanner not powered/connected?)");
  }
  Console::WriteLine("[COM] InitializeScanner -> " + ResultText(hr));

  // Recorded as connected only after every step succeeded, so no failure path leaves an entry in
  // the list.
  const ComContext context{longOps, interfaces[0], interfaces[1], interfaces[2], cookie};
  {
    std::unique_lock<std::shared_mutex> connection(g_connectionLock);
    g_connected.push_back(context);
  }
  return context;
}

void Shutdown(const std::optional<ComContext>& context) {
  {
    // Held shared just for the check and released before the listeners run, so a listener never
    // runs under the connection lock.
    std::shared_lock<std::shared_mutex> connection(g_connectionLock);
    if (!Internal::IsConnected(context)) return;
  }
  std::shared_ptr<const std::vector<std::function<void(const ComContext&)>>> listeners;
  {
    std::lock_guard<std::mutex> hold(g_listenersLock);
    listeners = g_listeners;
  }
  if (listeners) {
    // Each listener sees the context before anything is unregistered or released.
    for (const auto& listener : *listeners) listener(*context);
  }
  {
    // A save-group sequence in progress (frame, lend, render, take back) completes first; after this block no
    // wrapper call can reach the interfaces.
    std::lock_guard<std::recursive_mutex> group(SaveGroupMutex());
    std::unique_lock<std::shared_mutex> connection(g_connectionLock);
    // Checked again under the exclusive lock because the shared one was let go; of two concurrent
    // Shutdowns only one finds the entry and goes on to release.
    auto found = std::find(g_connected.begin(), g_connected.end(), *context);
    if (found == g_connected.end()) return;  // another thread shut it down meanwhile
    g_connected.erase(found);
  }
  // Both locks are released here, and IsConnected now fails for this context, so no new wrapper
  // call can reach these pointers. CBUnadvise goes through longOps first, the queried interfaces
  // follow in reverse order of querying, and the owning reference is last.
  Unadvise(context->PLongOps, context->AdviseCookie);
  ReleaseInterface(context->PSave);
  ReleaseInterface(context->PScan);
  ReleaseInterface(context->PMain);
  ReleaseInterface(context->PLongOps);
}

std::string CheckDlls() {
  IComPlatform& platform = ComPlatform();
  const std::string folder = kServerFolder;
  // Names in the order they were checked: the vendor library, then the runtime library; a missing
  // folder gives its single entry instead.
  std::vector<std::string> missing;
  try {
    if (platform.DirectoryExists(folder)) {
      Console::WriteLine("[DLL] Found: " + folder);
      const std::string library = folder + "\\" + kVendorLibrary;
      if (platform.FileExists(library)) {
        Console::WriteLine("[DLL] Found: " + library);
      } else {
        missing.push_back(kVendorLibrary);
        Console::WriteLine("[DLL] MISSING: " + library);
      }
      // The runtime library counts as present in either the server folder or the system folder.
      if (platform.FileExists(folder + "\\msvcr71.dll") || platform.FileExists("C:\\WINDOWS\\system32\\msvcr71.dll")) {
        Console::WriteLine("[DLL] Found: msvcr71.dll");
      } else {
        missing.push_back("msvcr71.dll");
        Console::WriteLine("[DLL] MISSING: msvcr71.dll");
      }
      // Only a listing for the log: it adds nothing to missing, and a throw here leaves what was
      // noted above.
      for (const std::string& name : platform.ListLibraries(folder)) Console::WriteLine("[DLL]   " + name);
    } else {
      missing.push_back("Directory not found: " + folder);
      Console::WriteLine("[DLL] MISSING directory: " + folder);
    }
  } catch (...) {
    // An error ends the checks; the answer is what was noted so far.
  }
  if (missing.empty()) return "";
  std::string text = "Missing: ";
  // Two entries a and b give "Missing: a, b".
  for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
  return text;
}

}  // namespace ComBridge
