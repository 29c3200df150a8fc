// The stand-in server object: one reference count shared by its four interfaces, each a pointer to a slot table
// followed by the owning object.
#include "tests/vendor_standin/standin_server.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "base/path_text.h"
#include "scanner/vendor_text.h"

namespace {

// Summed over every server: raised in AddRef and lowered only at the very end of Release, so a
// test that waits for zero knows no call still touches the journal.
std::atomic<int32_t> g_liveReferences{0};
// Raised in the constructor and lowered at the end of the destructor.
std::atomic<int32_t> g_liveObjects{0};

constexpr VendorResult kInvalidArgument = static_cast<int32_t>(0x80070057);  // E_INVALIDARG

// The defaults describe an empty area: Right - Left + 1 is 0 columns and Bottom - Top + 1 is 0
// rows.
struct Rect {
  int32_t Left = 0, Top = 0, Right = -1, Bottom = -1;
};

class Server;

// One interface of the object: the slot table first, as every COM pointer expects.
struct Face {
  // Must stay the first member: a caller reads the slot table through the interface pointer, and
  // Of() casts that same pointer back to a Face to find Owner.
  const void* Slots;
  Server* Owner;
  const char* Name;  // the interface, for the journal
};

class Server {
 public:
  Server(const StandinConfig& config, StandinJournal& journal);
  ~Server();

  uint32_t AddRef(const char* face);
  uint32_t Release(const char* face);
  VendorResult QueryInterface(const VendorGuid* iid, void** object);

  // The failure rule for this call of the method, or nothing.
  std::optional<VendorResult> Injected(const std::string& method) {
    // number is what the journal counts for this method; a failure whose Call is 0 matches every
    // call, any other Call matches only the call with that number.
    const int32_t number = journal_.CountCall(method);
    // The server process has gone: its proxies answer every call with "RPC server unavailable".
    if (gone_.load()) return kServerGone;
    // Once gone_ is set, every later call to any method answers kServerGone before any failure
    // rule is looked at.
    if (method == config_.GoneAfter) gone_.store(true);  // this call still answers
    // Failures are tried in their configured order, and the first match decides the answer.
    for (const StandinFailure& failure : config_.Failures) {
      if (failure.Method == method && (failure.Call == 0 || failure.Call == number)) return failure.Result;
    }
    return std::nullopt;
  }

  // Journals the call; the lent block is read as it was when the call arrived.
  VendorResult Record(const std::string& method, int32_t slot, std::vector<int64_t> args, VendorResult result,
                      const std::string& text = "");

  VendorResult CBAdvise(void* callback, int32_t* cookie);
  VendorResult CBUnadvise(int32_t cookie);
  VendorResult StartScan(std::vector<int64_t> args, VendorText text);
  VendorResult InitializeScanner(int32_t mode, int32_t timeoutMs);
  // Sends the events through the advised sink from the stand-in's own thread (after the previous ones).
  void SendAwake(const std::vector<std::pair<int32_t, int32_t>>& events);
  VendorResult GetAndClearLastError(int32_t selector, VendorText* text, VendorText* numbers, int32_t* returnValue);
  VendorResult SaveToClientMemory(std::vector<int64_t> args, int32_t picture, int32_t format);
  VendorResult SaveToDisk(std::vector<int64_t> args, int32_t picture, VendorText path, int32_t format);
  VendorResult ClientMemoryBufferAdd(void* buffer, int32_t size);
  VendorResult ClientMemoryBufferClear();
  VendorResult GetStripInfo(int32_t selector, int32_t* outs[kStripInfoValues]);
  VendorResult GetPictureFraming(int32_t picture, int32_t* risk, int32_t* left, int32_t* top, int32_t* right,
                                 int32_t* bottom);
  VendorResult PutPictureFramingUserInfo(int32_t picture, int32_t left, int32_t top, int32_t right, int32_t bottom);
  VendorResult SaveGroupCall(const std::string& method, int32_t slot, std::vector<int64_t> args);

  // Four faces of one object: they share references_, so an AddRef through one face and a Release
  // through another balance out.
  Face LongOps, Main, Scan, Save;
  const StandinConfig& config_;
  StandinJournal& journal_;

 private:
  Rect DefaultFraming(int32_t picture) const;
  // A configured Sample function takes over from the built-in pattern; both are addressed by
  // absolute strip column and row.
  uint16_t Sample(int32_t column, int32_t row, int32_t plane) const {
    return config_.Sample ? config_.Sample(column, row, plane) : StandinSample(column, row, plane);
  }
  void JoinAwake();
  void JoinDiskWriter();

  // Starts at 0; the first reference is the one QueryInterface takes when CreateServer asks for an
  // interface.
  std::atomic<int32_t> references_{0};
  std::mutex lock_;  // guards everything below
  void* sink_ = nullptr;
  int32_t cookie_ = 0;
  // The client's block, never freed here: ClientMemoryBufferAdd sets it, ClientMemoryBufferClear
  // forgets it, and SaveToClientMemory writes the picture into it.
  uint8_t* lentBlock_ = nullptr;
  int32_t lentSize_ = 0;
  bool saveGroupReady_ = true;  // the scanned roll starts out in the save group
  // Framing stored by PutPictureFramingUserInfo, keyed by picture; it replaces DefaultFraming in
  // GetPictureFraming and in both saves.
  std::map<int32_t, Rect> userFraming_;
  // At most one sender thread; it is joined before the next send, in CBUnadvise and in the
  // destructor.
  std::thread awake_;
  std::atomic<bool> gone_{false};
  static constexpr VendorResult kServerGone = static_cast<VendorResult>(0x800706BA);
  std::thread diskWriter_;  // the late part of a delayed or two-step SaveToDisk
};

// self is always the address of one of the four Face members, since those are the only pointers
// QueryInterface hands out.
Server& Of(void* self) { return *static_cast<Face*>(self)->Owner; }
const char* NameOf(void* self) { return static_cast<Face*>(self)->Name; }

// Standard slots, shared by the four interfaces.
VendorResult NORVALE_COM_CALL QueryInterfaceSlot(void* self, const VendorGuid* iid, void** object) {
  return Of(self).QueryInterface(iid, object);
}
uint32_t NORVALE_COM_CALL AddRefSlot(void* self) { return Of(self).AddRef(NameOf(self)); }
uint32_t NORVALE_COM_CALL ReleaseSlot(void* self) { return Of(self).Release(NameOf(self)); }
constexpr VendorUnknownSlots kUnknown{QueryInterfaceSlot, AddRefSlot, ReleaseSlot};

// Fills the slots the program does not call: it journals the slot number and answers not
// implemented, with no failure rule applied.
template <int Slot>
VendorResult NORVALE_COM_CALL Unused(void* self) {
  return Of(self).Record("Unused", Slot, {}, kVendorNotImplemented);
}

// A plain method: failure rule, else success.
VendorResult Plain(void* self, const char* method, int32_t slot, std::vector<int64_t> args) {
  Server& server = Of(self);
  const std::optional<VendorResult> refused = server.Injected(method);
  return server.Record(method, slot, std::move(args), refused.value_or(kVendorOk));
}

// Each slot is a plain function with the COM calling convention (a lambda would convert to the default one).
#define COM_SLOT(name) VendorResult NORVALE_COM_CALL name

COM_SLOT(CBAdviseSlot)(void* self, void* callback, int32_t* cookie) { return Of(self).CBAdvise(callback, cookie); }
COM_SLOT(CBUnadviseSlot)(void* self, int32_t cookie) { return Of(self).CBUnadvise(cookie); }

COM_SLOT(InitializeScannerSlot)(void* self, int32_t mode, int32_t timeoutMs) {
  return Of(self).InitializeScanner(mode, timeoutMs);
}
COM_SLOT(GetAndClearLastErrorSlot)(void* self, int32_t selector, VendorText* text, VendorText* numbers,
                                   int32_t* returnValue) {
  return Of(self).GetAndClearLastError(selector, text, numbers, returnValue);
}

COM_SLOT(StartScanSlot)(void* self, int32_t resolution, int32_t filmType, int32_t a, int32_t b, int32_t flags,
                        VendorText text) {
  return Of(self).StartScan({resolution, filmType, a, b, flags}, text);
}
// Slot numbers count within each interface, so StopScan here and ReleaseSaveGroup on ISavePictures
// both journal slot 12.
COM_SLOT(StopScanSlot)(void* self) { return Plain(self, "StopScan", 12, {}); }
COM_SLOT(MoveFilmSlot)(void* self, int32_t timeMs, int32_t speed) {
  // The wait is the shorter of the requested time and MoveFilmHoldMs: MoveFilm(500, s) with a hold
  // of 200 sleeps 200 ms; a hold of 0 or a negative time sleeps not at all and journals no
  // "MoveFilmHeld".
  const int32_t hold = std::min(timeMs, Of(self).config_.MoveFilmHoldMs);
  if (hold > 0) {
    // Journaled before the sleep, with slot -1 because it is not a call, so a test can see the
    // call is in progress while MoveFilm itself is still unjournaled.
    Of(self).Record("MoveFilmHeld", -1, {timeMs, speed}, kVendorOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  }
  return Plain(self, "MoveFilm", 15, {timeMs, speed});
}
COM_SLOT(StopFilmSlot)(void* self) { return Plain(self, "StopFilm", 16, {}); }

COM_SLOT(GetRollCountSlot)(void* self, int32_t* count) {
  Server& server = Of(self);
  const std::optional<VendorResult> refused = server.Injected("GetRollCount");
  // Outputs are written only when no failure rule applies; a refused call leaves the caller's
  // values as they were.
  if (!refused) *count = server.config_.RollCount;
  return server.Record("GetRollCount", 7, {}, refused.value_or(kVendorOk));
}
COM_SLOT(GetPictureCountScanGroupSlot)(void* self, int32_t group, int32_t* strips, int32_t* pictures,
                                       int32_t* third) {
  Server& server = Of(self);
  const std::optional<VendorResult> refused = server.Injected("GetPictureCountScanGroup");
  if (!refused) {
    // With RollCount 0 both counts are 0 whatever PictureCount says; otherwise there is one strip
    // holding PictureCount pictures.
    const bool scanned = server.config_.RollCount > 0;
    *strips = scanned ? 1 : 0;
    *pictures = scanned ? server.config_.PictureCount : 0;
    *third = 0;
  }
  return server.Record("GetPictureCountScanGroup", 8, {group}, refused.value_or(kVendorOk));
}
COM_SLOT(MoveOldestRollToSaveGroupSlot)(void* self) {
  return Of(self).SaveGroupCall("MoveOldestRollToSaveGroup", 9, {});
}
COM_SLOT(GetPictureCountSaveGroupSlot)(void* self, int32_t* a, int32_t* b, int32_t* pictures, int32_t* d,
                                       int32_t* e) {
  Server& server = Of(self);
  const std::optional<VendorResult> refused = server.Injected("GetPictureCountSaveGroup");
  if (!refused) {
    *a = 1;
    *b = 0;
    *pictures = server.config_.PictureCount;
    *d = 0;
    *e = 0;
  }
  return server.Record("GetPictureCountSaveGroup", 11, {}, refused.value_or(kVendorOk));
}
COM_SLOT(ReleaseSaveGroupSlot)(void* self) { return Of(self).SaveGroupCall("ReleaseSaveGroup", 12, {}); }
// The path travels in the journal's text field, not among the arguments, which keep the remaining
// parameters in call order.
COM_SLOT(SaveToDiskSlot)(void* self, int32_t picture, VendorText path, int32_t control, int32_t width, int32_t height,
                         int32_t a, int32_t b, int32_t format, int32_t quality, int32_t zero1, int32_t zero2) {
  return Of(self).SaveToDisk({picture, control, width, height, a, b, format, quality, zero1, zero2}, picture, path,
                             format);
}
COM_SLOT(ClientMemoryBufferAddSlot)(void* self, void* buffer, int32_t size) {
  return Of(self).ClientMemoryBufferAdd(buffer, size);
}
COM_SLOT(ClientMemoryBufferClearSlot)(void* self) { return Of(self).ClientMemoryBufferClear(); }
COM_SLOT(SaveToClientMemorySlot)(void* self, int32_t picture, int32_t control, int32_t width, int32_t height,
                                 int32_t a, int32_t b, int32_t format, int32_t c) {
  return Of(self).SaveToClientMemory({picture, control, width, height, a, b, format, c}, picture, format);
}
COM_SLOT(GetStripInfoSlot)(void* self, int32_t selector, int32_t* o1, int32_t* o2, int32_t* o3, int32_t* o4,
                           int32_t* o5, int32_t* o6, int32_t* o7, int32_t* o8, int32_t* o9, int32_t* o10,
                           int32_t* o11, int32_t* o12, int32_t* o13, int32_t* o14, int32_t* o15, int32_t* o16) {
  // Gathers the sixteen output pointers so GetStripInfo can fill them by position.
  int32_t* outs[kStripInfoValues] = {o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11, o12, o13, o14, o15, o16};
  return Of(self).GetStripInfo(selector, outs);
}
COM_SLOT(SetSaveGroupOptionSlot)(void* self, int32_t a, int32_t b, int32_t c) {
  return Plain(self, "SetSaveGroupOption", 33, {a, b, c});
}
COM_SLOT(GetPictureFramingSlot)(void* self, int32_t picture, int32_t* risk, int32_t* left, int32_t* top,
                                int32_t* right, int32_t* bottom) {
  return Of(self).GetPictureFraming(picture, risk, left, top, right, bottom);
}
COM_SLOT(PutPictureFramingUserInfoSlot)(void* self, int32_t picture, int32_t left, int32_t top, int32_t right,
                                        int32_t bottom) {
  return Of(self).PutPictureFramingUserInfo(picture, left, top, right, bottom);
}
#undef COM_SLOT

constexpr LongOpsCBSlots kLongOpsSlots{kUnknown, CBAdviseSlot, CBUnadviseSlot};
constexpr TlxMainSlots kMainSlots{
    kUnknown, {Unused<3>, Unused<4>, Unused<5>, Unused<6>}, InitializeScannerSlot, GetAndClearLastErrorSlot};
constexpr ScanPicturesSlots kScanSlots{
    kUnknown,     {Unused<3>, Unused<4>, Unused<5>, Unused<6>, Unused<7>, Unused<8>, Unused<9>, Unused<10>},
    StartScanSlot, StopScanSlot, {Unused<13>, Unused<14>}, MoveFilmSlot, StopFilmSlot};
constexpr SavePicturesSlots kSaveSlots{
    kUnknown,
    {Unused<3>, Unused<4>, Unused<5>, Unused<6>},
    GetRollCountSlot,
    GetPictureCountScanGroupSlot,
    MoveOldestRollToSaveGroupSlot,
    Unused<10>,
    GetPictureCountSaveGroupSlot,
    ReleaseSaveGroupSlot,
    SaveToDiskSlot,
    ClientMemoryBufferAddSlot,
    ClientMemoryBufferClearSlot,
    SaveToClientMemorySlot,
    {Unused<17>, Unused<18>, Unused<19>, Unused<20>, Unused<21>},
    GetStripInfoSlot,
    {Unused<23>, Unused<24>, Unused<25>, Unused<26>, Unused<27>, Unused<28>, Unused<29>, Unused<30>, Unused<31>,
     Unused<32>},
    SetSaveGroupOptionSlot,
    GetPictureFramingSlot,
    {Unused<35>, Unused<36>},
    PutPictureFramingUserInfoSlot};

// Every face points back at this object; no reference is held until QueryInterface takes the
// first.
Server::Server(const StandinConfig& config, StandinJournal& journal)
    : LongOps{&kLongOpsSlots, this, "ILongOpsCB"},
      Main{&kMainSlots, this, "ITLXMain"},
      Scan{&kScanSlots, this, "IScanPictures"},
      Save{&kSaveSlots, this, "ISavePictures"},
      config_(config),
      journal_(journal) {
  g_liveObjects.fetch_add(1);
}

Server::~Server() {
  // Both threads use this object, so they are joined before any member goes away.
  JoinAwake();
  JoinDiskWriter();
  // A client that never unregistered leaves its sink here; a server lets go of it when it goes away.
  void* sink = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The sink is taken out under the lock and released outside it, as in CBAdvise and CBUnadvise,
    // so the client's Release never runs while lock_ is held.
    std::swap(sink, sink_);
  }
  if (sink != nullptr) SlotsOf<VendorUnknownSlots>(sink).Release(sink);
  g_liveObjects.fetch_sub(1);
}

// The thread is moved out under the lock and joined outside it, because the sender journals
// through Record, which takes lock_; joining while holding it would wait forever.
void Server::JoinAwake() {
  std::thread awake;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(awake, awake_);
  }
  if (awake.joinable()) awake.join();
}

void Server::JoinDiskWriter() {
  std::thread writer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(writer, diskWriter_);
  }
  if (writer.joinable()) writer.join();
}

VendorResult Server::Record(const std::string& method, int32_t slot, std::vector<int64_t> args, VendorResult result,
                            const std::string& text) {
  StandinCall call;
  call.Method = method;
  call.Slot = slot;
  call.Args = std::move(args);
  call.Text = text;
  call.Thread = StandinThreadNumber();
  {
    std::lock_guard<std::mutex> hold(lock_);
    call.Lent = lentBlock_ != nullptr;
    call.LentAddress = reinterpret_cast<uintptr_t>(lentBlock_);
    call.LentSize = lentSize_;
  }
  call.Result = result;
  // Read without the lock: the count as it stands when the entry is made.
  call.References = references_.load();
  journal_.Add(call);
  return result;
}

uint32_t Server::AddRef(const char* face) {
  // fetch_add answers the old value, so the first AddRef returns 1.
  const int32_t count = references_.fetch_add(1) + 1;
  g_liveReferences.fetch_add(1);
  Record(std::string("AddRef:") + face, 1, {}, kVendorOk);
  return static_cast<uint32_t>(count);
}

uint32_t Server::Release(const char* face) {
  const int32_t count = references_.fetch_sub(1) - 1;
  // Journaled before the object may be deleted, since Record uses its members; after delete this
  // only locals and globals are touched.
  Record(std::string("Release:") + face, 2, {}, kVendorOk);
  // The last Release through any of the four faces destroys the whole object.
  if (count == 0) delete this;
  // Counted down last: a test that waits for no live reference then frees the journal this call wrote to.
  g_liveReferences.fetch_sub(1);
  return static_cast<uint32_t>(count);
}

VendorResult Server::QueryInterface(const VendorGuid* iid, void** object) {
  // IUnknown maps to the LongOps face, so asking for IUnknown through any face returns the same
  // pointer.
  static const struct {
    const VendorGuid* Iid;
    const char* Name;
    Face Server::*Member;
  } kInterfaces[] = {{&VendorIds::kUnknown, "IUnknown", &Server::LongOps},
                     {&VendorIds::kLongOpsCB, "ILongOpsCB", &Server::LongOps},
                     {&VendorIds::kTlxMain, "ITLXMain", &Server::Main},
                     {&VendorIds::kScanPictures, "IScanPictures", &Server::Scan},
                     {&VendorIds::kSavePictures, "ISavePictures", &Server::Save}};
  *object = nullptr;
  for (const auto& entry : kInterfaces) {
    if (*iid != *entry.Iid) continue;
    const std::string method = std::string("QueryInterface:") + entry.Name;
    // Each interface has its own failure rule, for example "QueryInterface:ISavePictures"; a
    // refusal leaves *object null and takes no reference.
    if (const std::optional<VendorResult> refused = Injected(method)) return Record(method, 0, {}, *refused);
    Face& face = this->*entry.Member;
    *object = &face;
    // AddRef journals its own entry first, so the QueryInterface entry that follows already shows
    // the raised count.
    AddRef(face.Name);
    return Record(method, 0, {}, kVendorOk);
  }
  // An unknown interface is answered without looking at any failure rule.
  return Record("QueryInterface:other", 0, {}, kVendorNoInterface);
}

VendorResult Server::CBAdvise(void* callback, int32_t* cookie) {
  if (const std::optional<VendorResult> refused = Injected("CBAdvise")) return Record("CBAdvise", 3, {}, *refused);
  // The new sink is referenced before the swap, and the one it replaces is released after the
  // lock, so advising twice keeps exactly one sink held.
  SlotsOf<VendorUnknownSlots>(callback).AddRef(callback);
  void* previous = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = sink_;
    sink_ = callback;
    cookie_ = config_.Cookie;
  }
  if (previous != nullptr) SlotsOf<VendorUnknownSlots>(previous).Release(previous);
  *cookie = config_.Cookie;
  return Record("CBAdvise", 3, {config_.Cookie}, kVendorOk);
}

VendorResult Server::CBUnadvise(int32_t cookie) {
  if (const std::optional<VendorResult> refused = Injected("CBUnadvise")) {
    return Record("CBUnadvise", 4, {cookie}, *refused);
  }
  // Progress callbacks still on their way go through the sink before it is let go.
  JoinAwake();
  void* sink = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the cookie handed out by CBAdvise lets the sink go; a different cookie, or no sink at
    // all, leaves sink null and answers invalid argument.
    if (cookie == cookie_) std::swap(sink, sink_);
  }
  if (sink == nullptr) return Record("CBUnadvise", 4, {cookie}, kInvalidArgument);
  SlotsOf<VendorUnknownSlots>(sink).Release(sink);
  return Record("CBUnadvise", 4, {cookie}, kVendorOk);
}

VendorResult Server::StartScan(std::vector<int64_t> args, VendorText text) {
  // Converted before the failure check so that even a refused call journals its text.
  const std::string textValue = VendorTextToUtf8(text);
  if (const std::optional<VendorResult> refused = Injected("StartScan")) {
    return Record("StartScan", 11, std::move(args), *refused, textValue);
  }
  // The sender is already running when StartScan is journaled, so with no AwakeGapMs its Awake
  // entries may come before the StartScan entry.
  SendAwake(config_.AwakeOnScan);
  return Record("StartScan", 11, std::move(args), kVendorOk, textValue);
}

VendorResult Server::InitializeScanner(int32_t mode, int32_t timeoutMs) {
  if (const std::optional<VendorResult> refused = Injected("InitializeScanner")) {
    return Record("InitializeScanner", 7, {mode, timeoutMs}, *refused);
  }
  SendAwake(config_.AwakeOnInitialize);
  return Record("InitializeScanner", 7, {mode, timeoutMs}, kVendorOk);
}

void Server::SendAwake(const std::vector<std::pair<int32_t, int32_t>>& events) {
  // Joining first keeps each batch of events after the previous one.
  JoinAwake();
  std::lock_guard<std::mutex> hold(lock_);
  // No sink or no events starts no thread; the previous sender has already been joined.
  if (sink_ == nullptr || events.empty()) return;
  void* sink = sink_;
  // The sender holds its own reference on the sink for the whole batch and releases it after the
  // last event.
  SlotsOf<VendorUnknownSlots>(sink).AddRef(sink);
  awake_ = std::thread([this, sink, &events] {
    for (const auto& [op, status] : events) {
      // AwakeGapMs is slept before each event, the first one included.
      if (config_.AwakeGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(config_.AwakeGapMs));
      Record("Awake", -1, {op, status}, kVendorOk);
      SlotsOf<CallbackSinkSlots>(sink).Awake(sink, op, status);
    }
    SlotsOf<VendorUnknownSlots>(sink).Release(sink);
  });
}

VendorResult Server::GetAndClearLastError(int32_t selector, VendorText* text, VendorText* numbers,
                                          int32_t* returnValue) {
  if (const std::optional<VendorResult> refused = Injected("GetAndClearLastError")) {
    return Record("GetAndClearLastError", 8, {selector}, *refused);
  }
  *text = config_.ErrorText.empty() ? nullptr : AllocVendorText(config_.ErrorText);
  *numbers = config_.ErrorNumbers.empty() ? nullptr : AllocVendorText(config_.ErrorNumbers);
  *returnValue = config_.ErrorReturn;
  return Record("GetAndClearLastError", 8, {selector}, kVendorOk);
}

// ReleaseSaveGroup always clears readiness; MoveOldestRollToSaveGroup sets it only when RollCount
// is above 0 and otherwise fails and leaves it unchanged. Readiness starts true, so saves work
// before any move but fail after a release until the next move.
VendorResult Server::SaveGroupCall(const std::string& method, int32_t slot, std::vector<int64_t> args) {
  if (const std::optional<VendorResult> refused = Injected(method)) {
    return Record(method, slot, std::move(args), *refused);
  }
  VendorResult result = kVendorOk;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (method == "ReleaseSaveGroup") {
      saveGroupReady_ = false;
    } else if (config_.RollCount > 0) {
      saveGroupReady_ = true;
    } else {
      result = kVendorFail;  // no scanned roll to move
    }
  }
  return Record(method, slot, std::move(args), result);
}

VendorResult Server::ClientMemoryBufferAdd(void* buffer, int32_t size) {
  // The test's hook runs before the failure check and before the lock, seeing the state the call
  // arrives to.
  if (config_.WhileLending) config_.WhileLending("ClientMemoryBufferAdd");
  const std::vector<int64_t> args{static_cast<int64_t>(reinterpret_cast<uintptr_t>(buffer)), size};
  if (const std::optional<VendorResult> refused = Injected("ClientMemoryBufferAdd")) {
    return Record("ClientMemoryBufferAdd", 14, args, *refused);
  }
  VendorResult result = kVendorOk;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A second block before the first was taken back is a client error the real server would not sort out.
    if (lentBlock_ != nullptr || buffer == nullptr || size < 16) {
      result = kVendorFail;
    }
  }
  // Journaled before the block counts as lent, so the entry shows the state the call found.
  Record("ClientMemoryBufferAdd", 14, args, result);
  if (result == kVendorOk) {
    std::lock_guard<std::mutex> hold(lock_);
    lentBlock_ = static_cast<uint8_t*>(buffer);
    lentSize_ = size;
  }
  return result;
}

VendorResult Server::ClientMemoryBufferClear() {
  const std::optional<VendorResult> refused = Injected("ClientMemoryBufferClear");
  const VendorResult result = Record("ClientMemoryBufferClear", 15, {}, refused.value_or(kVendorOk));
  // The hook runs after the entry is made but before the block is forgotten, so it still sees the
  // block as lent.
  if (config_.WhileLending) config_.WhileLending("ClientMemoryBufferClear");
  // Even a refused Clear lets go of the block: the program frees it right after, whatever the answer.
  std::lock_guard<std::mutex> hold(lock_);
  lentBlock_ = nullptr;
  lentSize_ = 0;
  return result;
}

// Pictures are spaced evenly along the strip with a 5 percent margin each side: StripLength 6000
// and PictureCount 6 give pitch 1000, so picture 2 spans columns 2050 to 2949 (900 columns) and
// every row. A count of 0 is treated as 1 to keep the division defined.
Rect Server::DefaultFraming(int32_t picture) const {
  const int32_t count = std::max(config_.PictureCount, 1);
  const int32_t pitch = config_.StripLength / count;
  const int32_t left = picture * pitch + pitch / 20;
  return {left, 0, left + pitch - pitch / 10 - 1, config_.StripHeight - 1};
}

VendorResult Server::GetPictureFraming(int32_t picture, int32_t* risk, int32_t* left, int32_t* top, int32_t* right,
                                       int32_t* bottom) {
  if (const std::optional<VendorResult> refused = Injected("GetPictureFraming")) {
    return Record("GetPictureFraming", 34, {picture}, *refused);
  }
  // Out-of-range pictures are refused before stored framing is consulted, even though
  // PutPictureFramingUserInfo accepts any picture from 0 up.
  if (picture < 0 || picture >= config_.PictureCount) {
    return Record("GetPictureFraming", 34, {picture}, kInvalidArgument);
  }
  Rect rect = DefaultFraming(picture);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (auto user = userFraming_.find(picture); user != userFraming_.end()) rect = user->second;
  }
  *risk = picture % 3;
  *left = rect.Left;
  *top = rect.Top;
  *right = rect.Right;
  *bottom = rect.Bottom;
  return Record("GetPictureFraming", 34, {picture}, kVendorOk);
}

VendorResult Server::PutPictureFramingUserInfo(int32_t picture, int32_t left, int32_t top, int32_t right,
                                               int32_t bottom) {
  const std::vector<int64_t> args{picture, left, top, right, bottom};
  if (const std::optional<VendorResult> refused = Injected("PutPictureFramingUserInfo")) {
    return Record("PutPictureFramingUserInfo", 37, args, *refused);
  }
  if (picture < 0) return Record("PutPictureFramingUserInfo", 37, args, kInvalidArgument);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Stored as given; a Right left of Left, or an area past the strip, is clamped only when a
    // save reads it, and can give 0 columns.
    userFraming_[picture] = {left, top, right, bottom};
  }
  return Record("PutPictureFramingUserInfo", 37, args, kVendorOk);
}

// Positions 4 and 5 (0-based) carry StripHeight and StripLength; every other position i holds 1001
// + i, so the first is 1001 and the last 1016.
VendorResult Server::GetStripInfo(int32_t selector, int32_t* outs[kStripInfoValues]) {
  if (const std::optional<VendorResult> refused = Injected("GetStripInfo")) {
    return Record("GetStripInfo", 22, {selector}, *refused);
  }
  // Values that mean nothing here are distinct, so a caller reading the wrong position notices.
  for (int i = 0; i < kStripInfoValues; ++i) *outs[i] = 1001 + i;
  *outs[4] = config_.StripHeight;
  *outs[5] = config_.StripLength;
  return Record("GetStripInfo", 22, {selector}, kVendorOk);
}

VendorResult Server::SaveToClientMemory(std::vector<int64_t> args, int32_t picture, int32_t format) {
  if (const std::optional<VendorResult> refused = Injected("SaveToClientMemory")) {
    return Record("SaveToClientMemory", 16, std::move(args), *refused);
  }
  // Slept before the lock is taken, so other calls keep answering while a save is held.
  if (config_.SaveHoldMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(config_.SaveHoldMs));
  // The journal reads the lent state itself: the lock is let go before each entry.
  std::unique_lock<std::mutex> hold(lock_);
  // The lock is dropped before journaling because Record takes lock_ itself.
  const auto finish = [&](VendorResult result) {
    hold.unlock();
    return Record("SaveToClientMemory", 16, std::move(args), result);
  };
  if (!saveGroupReady_ || lentBlock_ == nullptr) return finish(kVendorFail);
  // Format 0 writes two bytes per sample and format 1 one byte; anything else is refused after the
  // readiness check.
  if (format != 0 && format != 1) return finish(kInvalidArgument);
  const auto user = userFraming_.find(picture);
  const Rect rect = user != userFraming_.end() ? user->second : DefaultFraming(picture);
  // The area is clamped to the strip: DefaultFraming's 2050 to 2949 on a 6000-column strip stays
  // 900 columns, a negative Left starts at 0, and a Right past the end stops at StripLength - 1.
  const int32_t left = std::max(rect.Left, 0);
  const int32_t top = std::max(rect.Top, 0);
  int32_t columns = std::max(std::min(rect.Right, config_.StripLength - 1) - left + 1, 0);
  const int32_t rows = std::max(std::min(rect.Bottom, config_.StripHeight - 1) - top + 1, 0);
  // A positive MaxColumns keeps only the leftmost columns: 900 with a cap of 512 writes 512.
  if (config_.MaxColumns > 0) columns = std::min(columns, config_.MaxColumns);
  // The fourth plane exists only for 16-bit saves with InfraredPlane set.
  const int planes = format == 0 && config_.InfraredPlane ? 4 : 3;
  const int bytes = format == 0 ? 2 : 1;
  // Computed in 64 bits so large frames cannot overflow: header 16, 900 columns, 200 rows, 3
  // planes of 2 bytes need 16 + 1080000 = 1080016 bytes.
  const int64_t need = int64_t{config_.HeaderSize} + int64_t{columns} * rows * planes * bytes;
  // A header smaller than the four values it must hold is answered the same way as a block too
  // small.
  if (config_.HeaderSize < 16 || need > lentSize_) return finish(kVendorOutOfMemory);

  // Size, columns, rows, then bits per pixel: 48 for three 16-bit planes, 64 with the fourth
  // plane, 24 for 8-bit.
  int32_t header[4] = {config_.HeaderSize, columns, rows, planes * bytes * 8};
  // A lie changes only the header; the planes below are still written with the true columns and
  // rows.
  switch (config_.Lie) {
    case StandinLie::None: break;
    // Planes that would end a whole block past the lent one, whatever the block's size.
    case StandinLie::WidthBeyond: header[1] = columns + lentSize_ / std::max(rows * planes * bytes, 1) + 1; break;
    case StandinLie::HeightBeyond: header[2] = rows + lentSize_ / std::max(columns * planes * bytes, 1) + 1; break;
    case StandinLie::Bpp0: header[3] = 0; break;
    case StandinLie::Bpp16: header[3] = 16; break;
    case StandinLie::Bpp96: header[3] = 96; break;
    case StandinLie::Bpp48: header[3] = 48; break;
  }
  // Written little-endian byte by byte whatever the host order; bytes 16 up to HeaderSize - 1 are
  // left as the client gave them.
  for (int i = 0; i < 4; ++i) {
    const uint32_t value = static_cast<uint32_t>(header[i]);
    const uint8_t le[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    std::memcpy(lentBlock_ + 4 * i, le, 4);
  }
  std::vector<uint16_t> recorded;
  // The recorded roll is read once per save, covering just the saved column range and all its
  // rows.
  if (config_.ReadColumns && columns > 0) config_.ReadColumns(left, columns, recorded);
  const auto sample = [&](int32_t x, int32_t y, int plane) -> uint16_t {
    // Without a recorded roll, samples come from the synthetic pattern at absolute strip
    // coordinates.
    if (!config_.ReadColumns) return Sample(left + x, top + y, plane);
    // A recorded roll has three planes, so the infrared plane is zeros.
    if (plane > 2) return 0;
    // Column x sits in column-major order with three values per row; shifting right by 2 turns a
    // 16-bit value such as 65535 into 16383.
    return static_cast<uint16_t>(recorded[(size_t(x) * config_.StripHeight + top + y) * 3 + plane] >> 2);
  };
  // Planar layout: all rows of plane 0, then plane 1, and so on, each row from left to right.
  uint8_t* at = lentBlock_ + config_.HeaderSize;
  for (int plane = 0; plane < planes; ++plane) {
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < columns; ++x) {
        const uint16_t value = sample(x, y, plane);
        // Two bytes low first; one byte keeps value >> 6, so 16383 becomes 255.
        if (bytes == 2) {
          *at++ = static_cast<uint8_t>(value);
          *at++ = static_cast<uint8_t>(value >> 8);
        } else {
          *at++ = static_cast<uint8_t>(value >> 6);
        }
      }
    }
  }
  return finish(kVendorOk);
}

VendorResult Server::SaveToDisk(std::vector<int64_t> args, int32_t picture, VendorText path, int32_t format) {
  const std::string target = VendorTextToUtf8(path);
  if (const std::optional<VendorResult> refused = Injected("SaveToDisk")) {
    return Record("SaveToDisk", 13, std::move(args), *refused, target);
  }
  // The extension follows the format number, for example 2 gives ".tif"; numbers outside 0 to 5
  // give ".bin". The content is the same text and samples whatever the format.
  static const char* const kExtensions[] = {"jpg", "bmp", "tif", "exif", "bin", "raw"};
  const char* extension = format >= 0 && format < 6 ? kExtensions[format] : "bin";
  const std::filesystem::path file = PathFromUtf8(target + "." + extension);
  Rect rect;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto user = userFraming_.find(picture);
    rect = user != userFraming_.end() ? user->second : DefaultFraming(picture);
  }
  // The same clamping as SaveToClientMemory, but with no MaxColumns cap and no check of the save
  // group or a lent block.
  const int32_t left = std::max(rect.Left, 0);
  const int32_t top = std::max(rect.Top, 0);
  const int32_t columns = std::max(std::min(rect.Right, config_.StripLength - 1) - left + 1, 0);
  const int32_t rows = std::max(std::min(rect.Bottom, config_.StripHeight - 1) - top + 1, 0);
  const std::string bytes = StandinDiskFile(config_, picture, format, left, top, columns, rows);
  // Answers whether the stream is still good after the write, so a path that cannot be opened
  // fails the call.
  const auto write = [file](const std::string& part, std::ios::openmode mode) {
    std::ofstream out(file, std::ios::binary | mode);
    out.write(part.data(), static_cast<std::streamsize>(part.size()));
    return static_cast<bool>(out);
  };
  // Any earlier late part is finished before this save starts writing.
  JoinDiskWriter();
  bool ok = true;
  // DiskDelayMs is read when the write is scheduled; the late thread's outcome is never reported,
  // so the answer reflects only what was written at once.
  const auto later = [this, write](std::string part, std::ios::openmode mode) {
    const int32_t delay = config_.DiskDelayMs;
    std::lock_guard<std::mutex> hold(lock_);
    diskWriter_ = std::thread([write, part = std::move(part), mode, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      write(part, mode);
    });
  };
  // Delayed and None answer success with no file yet written; TwoStep writes the first half now
  // and appends the rest later, so a 1001-byte file gets 500 bytes at once and 501 after the
  // delay; Empty leaves a zero-length file.
  switch (config_.DiskWrite) {
    case StandinDiskWrite::Immediate: ok = write(bytes, std::ios::trunc); break;
    case StandinDiskWrite::Delayed: later(bytes, std::ios::trunc); break;
    case StandinDiskWrite::TwoStep:
      ok = write(bytes.substr(0, bytes.size() / 2), std::ios::trunc);
      later(bytes.substr(bytes.size() / 2), std::ios::app);
      break;
    case StandinDiskWrite::Empty: ok = write("", std::ios::trunc); break;
    case StandinDiskWrite::None: break;
  }
  return Record("SaveToDisk", 13, std::move(args), ok ? kVendorOk : kVendorFail, target);
}

}  // namespace

std::string StandinDiskFile(const StandinConfig& config, int32_t picture, int32_t format, int32_t left, int32_t top,
                            int32_t columns, int32_t rows) {
  // One text line naming picture, format and area, then three planes of one byte per sample (value
  // >> 6), always three whatever the format: the size is the line's length plus 3 x columns x
  // rows.
  std::string bytes = "stand-in picture " + std::to_string(picture) + " format " + std::to_string(format) +
                      " columns " + std::to_string(left) + "+" + std::to_string(columns) + " rows " +
                      std::to_string(top) + "+" + std::to_string(rows) + "\n";
  for (int32_t plane = 0; plane < 3; ++plane) {
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < columns; ++x) {
        const uint16_t value = config.Sample ? config.Sample(left + x, top + y, plane)
                                             : StandinSample(left + x, top + y, plane);
        bytes += static_cast<char>(value >> 6);
      }
    }
  }
  return bytes;
}

namespace Standin {

VendorResult CreateServer(const StandinConfig& config, StandinJournal& journal, const VendorGuid& interfaceId,
                          void** object) {
  *object = nullptr;
  // The CreateInstance entry carries only the method, the thread and the result; it has no slot or
  // arguments.
  StandinCall call;
  call.Method = "CreateInstance";
  call.Thread = StandinThreadNumber();
  const int32_t number = journal.CountCall("CreateInstance");
  // Failure rules are checked before any object exists, so a refused creation leaves LiveObjects
  // unchanged.
  for (const StandinFailure& failure : config.Failures) {
    if (failure.Method == "CreateInstance" && (failure.Call == 0 || failure.Call == number)) {
      call.Result = failure.Result;
      journal.Add(call);
      return failure.Result;
    }
  }
  journal.Add(call);
  auto* server = new Server(config, journal);
  // The query takes the first reference; a refused query leaves none, and the object goes.
  const VendorResult result = server->QueryInterface(&interfaceId, object);
  // A refused query took no reference, so no Release would ever delete the object; it is deleted
  // here and the destructor lowers LiveObjects again.
  if (result < 0) delete server;
  return result;
}

// Tests wait on these reaching 0 to know every server and every reference has gone.
int32_t LiveReferences() { return g_liveReferences.load(); }
int32_t LiveObjects() { return g_liveObjects.load(); }

}  // namespace Standin
