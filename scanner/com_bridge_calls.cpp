// The thin wrappers: one vendor method each, after the connection check.
#include <mutex>
#include <shared_mutex>

#include "base/console.h"
#include "base/hex_text.h"
#include "scanner/com_bridge.h"
#include "scanner/com_bridge_internal.h"
#include "scanner/vendor_text.h"

namespace ComBridge {
namespace {

// Negative, so callers that test for a failed result with < 0 also treat a skipped call as failed.
constexpr int32_t kNoCall = -1;

// Calls `call(object, slots)` on the interface the member names, while the connection is held open.
template <class Slots, class Call>
int32_t Through(const std::optional<ComContext>& context, void* ComContext::*member, Call call) {
  // Held shared through the server call itself, so Shutdown's exclusive lock waits for calls in
  // flight while wrappers still run alongside one another.
  std::shared_lock<std::shared_mutex> connection(Internal::ConnectionLock());
  if (!Internal::IsConnected(context)) return kNoCall;
  // The member pointer picks which of the context's four interfaces the call goes through.
  void* object = (*context).*member;
  if (object == nullptr) return kNoCall;
  return call(object, SlotsOf<Slots>(object));
}

// The save group's calls: serialised among themselves, then as every call.
template <class Call>
int32_t ThroughSave(const std::optional<ComContext>& context, Call call) {
  // The save-group mutex is taken before the connection lock, the same order Shutdown uses;
  // recursive so a caller already holding it across a sequence can still call single wrappers.
  std::lock_guard<std::recursive_mutex> group(SaveGroupMutex());
  return Through<SavePicturesSlots>(context, &ComContext::PSave, call);
}

// A BSTR argument for the duration of one call; none for an absent text.
class CallText {
 public:
  // Allocated per call; an absent text passes null to the server.
  explicit CallText(const std::optional<std::string>& text) : text_(text ? AllocVendorText(*text) : nullptr) {}
  // Freed once the server call has returned, since the object lives only inside the wrapper's
  // lambda.
  ~CallText() { FreeVendorText(text_); }
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;
  VendorText get() const { return text_; }

 private:
  VendorText text_;
};

// Takes a text the server returned: converted, freed, and logged after the label when not empty.
void TakeErrorText(VendorText& text, const char* label) {
  // Null means the server returned no text: nothing to free or log.
  if (text == nullptr) return;
  std::string converted;
  try {
    converted = VendorTextToUtf8(text);
  } catch (...) {
    // A text that cannot be converted is still freed below; it only goes unlogged.
    converted.clear();
  }
  FreeVendorText(text);
  // Nulled so a second take on the same variable does nothing.
  text = nullptr;
  if (!converted.empty()) Console::WriteLine(std::string(label) + converted);
}

}  // namespace

int32_t StartScan(const std::optional<ComContext>& context, int32_t resolution, int32_t filmType, int32_t a,
                  int32_t b, int32_t controlFlags, const std::optional<std::string>& text) {
  return Through<ScanPicturesSlots>(context, &ComContext::PScan, [&](void* object, const ScanPicturesSlots& slots) {
    // Built inside the lambda, so no text is allocated when the connection check fails.
    CallText argument(text);
    return slots.StartScan(object, resolution, filmType, a, b, controlFlags, argument.get());
  });
}

int32_t StopScan(const std::optional<ComContext>& context) {
  return Through<ScanPicturesSlots>(context, &ComContext::PScan, [](void* object, const ScanPicturesSlots& slots) {
    return slots.StopScan(object);
  });
}

int32_t MoveFilm(const std::optional<ComContext>& context, int32_t timeMs, int32_t speed) {
  return Through<ScanPicturesSlots>(context, &ComContext::PScan, [&](void* object, const ScanPicturesSlots& slots) {
    return slots.MoveFilm(object, timeMs, speed);
  });
}

int32_t StopFilm(const std::optional<ComContext>& context) {
  return Through<ScanPicturesSlots>(context, &ComContext::PScan, [](void* object, const ScanPicturesSlots& slots) {
    return slots.StopFilm(object);
  });
}

int32_t GetRollCount(const std::optional<ComContext>& context, bool& failed) {
  // Stays -1 when the call is skipped or the server writes nothing.
  int32_t count = -1;
  const int32_t result = ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.GetRollCount(object, &count);
  });
  // The skipped-call value -1 also counts as failed, so the caller sees -1 either way.
  failed = result < 0;
  return failed ? -1 : count;
}

int32_t GetPictureCountScanGroup(const std::optional<ComContext>& context, int32_t group, int32_t& strips,
                                 int32_t& pictures, int32_t& third) {
  // Zeroed first so a skipped call leaves zeros rather than the caller's old values.
  strips = pictures = third = 0;
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.GetPictureCountScanGroup(object, group, &strips, &pictures, &third);
  });
}

int32_t MoveOldestRollToSaveGroup(const std::optional<ComContext>& context) {
  return ThroughSave(context, [](void* object, const SavePicturesSlots& slots) {
    return slots.MoveOldestRollToSaveGroup(object);
  });
}

int32_t GetPictureCountSaveGroup(const std::optional<ComContext>& context, int32_t& a, int32_t& b,
                                 int32_t& pictures, int32_t& d, int32_t& e) {
  a = b = pictures = d = e = 0;
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.GetPictureCountSaveGroup(object, &a, &b, &pictures, &d, &e);
  });
}

int32_t ReleaseSaveGroup(const std::optional<ComContext>& context) {
  return ThroughSave(context,
                     [](void* object, const SavePicturesSlots& slots) { return slots.ReleaseSaveGroup(object); });
}

int32_t SaveToDisk(const std::optional<ComContext>& context, int32_t picture, const std::string& path,
                   int32_t control, int32_t width, int32_t height, int32_t a, int32_t b, int32_t format,
                   int32_t quality) {
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    CallText argument(path);
    // The server's two trailing arguments are always zero here.
    return slots.SaveToDisk(object, picture, argument.get(), control, width, height, a, b, format, quality, 0, 0);
  });
}

int32_t ClientMemoryBufferAdd(const std::optional<ComContext>& context, void* buffer, int32_t size) {
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.ClientMemoryBufferAdd(object, buffer, size);
  });
}

int32_t ClientMemoryBufferClear(const std::optional<ComContext>& context) {
  return ThroughSave(context, [](void* object, const SavePicturesSlots& slots) {
    return slots.ClientMemoryBufferClear(object);
  });
}

int32_t SaveToClientMemory(const std::optional<ComContext>& context, int32_t picture, int32_t control,
                           int32_t width, int32_t height, int32_t a, int32_t b, int32_t format, int32_t c) {
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.SaveToClientMemory(object, picture, control, width, height, a, b, format, c);
  });
}

int32_t GetStripInfo(const std::optional<ComContext>& context, int32_t selector, std::array<int32_t, 8>& values) {
  values.fill(0);
  // The server writes all sixteen; only the first eight mean anything to the program.
  std::array<int32_t, kStripInfoValues> all{};
  const int32_t result = ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.GetStripInfo(object, selector, &all[0], &all[1], &all[2], &all[3], &all[4], &all[5], &all[6],
                              &all[7], &all[8], &all[9], &all[10], &all[11], &all[12], &all[13], &all[14],
                              &all[15]);
  });
  // Copied whatever the result, so on a failure the caller gets what the server wrote, or zeros.
  for (size_t i = 0; i < values.size(); ++i) values[i] = all[i];
  return result;
}

int32_t SetSaveGroupOption(const std::optional<ComContext>& context, int32_t a, int32_t b, int32_t c) {
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.SetSaveGroupOption(object, a, b, c);
  });
}

int32_t GetPictureFraming(const std::optional<ComContext>& context, int32_t picture, int32_t& risk,
                          int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  risk = left = top = right = bottom = 0;
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.GetPictureFraming(object, picture, &risk, &left, &top, &right, &bottom);
  });
}

int32_t PutPictureFramingUserInfo(const std::optional<ComContext>& context, int32_t picture, int32_t left,
                                  int32_t top, int32_t right, int32_t bottom) {
  return ThroughSave(context, [&](void* object, const SavePicturesSlots& slots) {
    return slots.PutPictureFramingUserInfo(object, picture, left, top, right, bottom);
  });
}

int32_t GetAndClearLastError(const std::optional<ComContext>& context) {
  VendorText text = nullptr;
  VendorText numbers = nullptr;
  int32_t returnValue = 0;
  // Tells a skipped call from a server that itself returned -1; only a real call is logged.
  bool called = false;
  const int32_t result = Through<TlxMainSlots>(context, &ComContext::PMain,
                                               [&](void* object, const TlxMainSlots& slots) {
    called = true;
    // The server may hand back two texts; both are taken below, whatever the result.
    return slots.GetAndClearLastError(object, 3, &text, &numbers, &returnValue);
  });
  // Skipped: no log lines and no texts to free.
  if (!called) return kNoCall;
  Console::WriteLine("[RESET] GetAndClearLastError hr=" + HexCode(static_cast<uint32_t>(result)) +
                     " retVal=" + std::to_string(returnValue));
  // Each text is converted, freed and nulled even when it turns out empty.
  TakeErrorText(text, "[RESET] Error string: ");
  TakeErrorText(numbers, "[RESET] Error numbers: ");
  return result;
}

}  // namespace ComBridge
