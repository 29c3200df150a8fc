/*
 * Binds the vendor library's exports by name into a fixed table of addresses, one slot per entry
 * of kExports, and calls an address by casting it to a cdecl function type with as many
 * pointer-sized parameters as there are arguments. Resolve has to run first: until it does, every
 * slot is null and every wrapper returns kNotBound without calling. The module handle, the slot
 * table and two flags (for a resolve that bound something, and for a successful PIBegin) are
 * file-level state shared by all functions. PIEnd and a failed PIBegin clear the PIBegin flag, and
 * ResetForTest clears all of it.
 */
#include "server/pi_library.h"

#include <cstring>
#include <string_view>

#include "base/console.h"
#include "base/hex_text.h"
#include "imaging/utf16_text.h"
#include "server/printable_text.h"
#include "server/vendor_modules.h"

#if defined(_WIN32)
// On other platforms the macro expands to nothing and the compiler's default C calling convention
// applies.
#define PI_CDECL __cdecl
#else
#define PI_CDECL
#endif

namespace PiLibrary {
namespace {

using Arg = uintptr_t;
using Fn0 = int32_t(PI_CDECL*)();
using Fn1 = int32_t(PI_CDECL*)(Arg);
using Fn2 = int32_t(PI_CDECL*)(Arg, Arg);
using Fn3 = int32_t(PI_CDECL*)(Arg, Arg, Arg);
using Fn4 = int32_t(PI_CDECL*)(Arg, Arg, Arg, Arg);
using Fn5 = int32_t(PI_CDECL*)(Arg, Arg, Arg, Arg, Arg);
using Fn6 = int32_t(PI_CDECL*)(Arg, Arg, Arg, Arg, Arg, Arg);
using Fn7 = int32_t(PI_CDECL*)(Arg, Arg, Arg, Arg, Arg, Arg, Arg);
using Fn8 = int32_t(PI_CDECL*)(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg);
using Fn12 = int32_t(PI_CDECL*)(Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg, Arg);

// The handle FindLoaded returned for the library; null until a Resolve finds the library loaded.
void* s_module = nullptr;
// Set only when a resolve bound at least one export; while it holds, Resolve returns at once and
// the slots are not looked up again until ResetForTest.
bool s_resolved = false;
// True after PIBegin returned 0; false again after a nonzero PIBegin result or any PIEnd call that
// reached the export.
bool s_beginCalled = false;
// One address per kExports entry, at the same index; null for an export not found or not yet
// resolved.
std::array<void*, kExports.size()> s_addresses{};

void Log(const std::string& text) { Console::WriteLine("[PI] " + text); }

// Passes the result's bits as unsigned, so a negative result such as kNotBound shows as its 32-bit
// pattern and not with a minus sign.
std::string Hex8(int32_t value) { return HexCode(static_cast<uint32_t>(value)); }

// Compared with the whole name, length included: a name with a NUL byte inside never matches an export.
size_t IndexOf(std::string_view name) {
  for (size_t i = 0; i < kExports.size(); ++i) {
    if (name == kExports[i]) return i;
  }
  // The table size, one past the last index, signals an unknown name, so callers compare against
  // it before indexing s_addresses.
  return kExports.size();
}

// The wrappers pass only literal names spelled as in kExports, whose index is always in range.
void* Bound(const char* name) { return s_addresses[IndexOf(name)]; }

template <typename F>
F As(void* address) {
  // The cast gives the address whatever signature the caller picked; nothing checks it against the
  // export's real parameters.
  return reinterpret_cast<F>(address);
}

// The export with the arguments in order, cdecl: the caller removes them, so a count the export does not expect
// cannot unbalance the stack.
int32_t Invoke(void* address, const std::vector<Arg>& a) {
  // Each count selects a signature with exactly that many parameters; 12 is the count PIBegin
  // passes.
  switch (a.size()) {
    case 0:
      return As<Fn0>(address)();
    case 1:
      return As<Fn1>(address)(a[0]);
    case 2:
      return As<Fn2>(address)(a[0], a[1]);
    case 3:
      return As<Fn3>(address)(a[0], a[1], a[2]);
    case 4:
      return As<Fn4>(address)(a[0], a[1], a[2], a[3]);
    case 5:
      return As<Fn5>(address)(a[0], a[1], a[2], a[3], a[4]);
    case 6:
      return As<Fn6>(address)(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7:
      return As<Fn7>(address)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 8:
      return As<Fn8>(address)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    case 12:
      return As<Fn12>(address)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
    default:
      return kNotBound;  // no caller passes another count
  }
}

Arg Pointer(const void* p) { return reinterpret_cast<Arg>(p); }
// Sign-extends through intptr_t, so -1 becomes all one bits in a 64-bit argument and not
// 0x00000000FFFFFFFF.
Arg Int(int32_t value) { return static_cast<Arg>(static_cast<intptr_t>(value)); }

// The wrappers that log a call line, call, and log "<name> returned r".
int32_t LoggedCall(const char* name, const std::string& callLine, const std::vector<Arg>& arguments) {
  // An unbound export returns kNotBound before anything is logged, so the log shows only calls
  // that actually happened.
  void* address = Bound(name);
  if (address == nullptr) return kNotBound;
  Log(callLine);
  const int32_t result = Invoke(address, arguments);
  Log(std::string(name) + " returned " + std::to_string(result));
  return result;
}

// Writes the low 16 bits little-endian and drops the rest: 0x1234 at offset 0x60 puts 0x34 at 0x60
// and 0x12 at 0x61.
void Store16(std::vector<uint8_t>& block, size_t offset, int32_t value) {
  block[offset] = static_cast<uint8_t>(value & 0xFF);
  block[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

// Drops the two-character prefix of HexValue's text and left-pads the digits with zeros to eight,
// so 4096 becomes 0x00001000; longer digit strings are kept whole.
std::string AddressText(uint64_t value) {
  std::string digits = HexValue(value).substr(2);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return "0x" + digits;
}

// Stores the address only for names in kExports; any other name is still counted and logged but
// leaves the table unchanged, so FindExport cannot return it.
void* ResolveExport(const std::string& name, int& found, int& total) {
  ++total;
  void* address = VendorModules().FindExport(s_module, name);
  const size_t index = IndexOf(name);
  if (index < kExports.size()) s_addresses[index] = address;
  if (address != nullptr) {
    ++found;
    Log("  " + name + " = " + AddressText(reinterpret_cast<uintptr_t>(address)));
  } else {
    Log("  " + name + " = NOT FOUND");
  }
  return address;
}

bool Resolve() {
  if (s_resolved) return true;
  // Looks only for a library already present in the process; nothing here loads it.
  s_module = VendorModules().FindLoaded(kLibraryName);
  if (s_module == nullptr) {
    Log(std::string(kLibraryName) + " not loaded \xE2\x80\x94 call ComBridge.Initialize first");
    return false;
  }
  Log(std::string(kLibraryName) + " at " + AddressText(reinterpret_cast<uintptr_t>(s_module)));
  int found = 0, total = 0;
  // Looks up every export in table order and overwrites each slot, so a retry after a failed
  // resolve replaces the earlier nulls.
  for (const char* name : kExports) ResolveExport(name, found, total);
  Log("Resolved " + std::to_string(found) + "/" + std::to_string(total) + " exports");
  // When the library has none of the exports, the binding stays unresolved and the next Resolve
  // starts again from the module lookup.
  s_resolved = found > 0;
  return s_resolved;
}

// Reads the table only and never resolves, so before a Resolve every name yields null.
void* FindExport(const std::string& name) {
  const size_t index = IndexOf(name);
  return index < kExports.size() ? s_addresses[index] : nullptr;
}

bool IsResolved() { return s_resolved; }
bool BeginCalled() { return s_beginCalled; }

// A bound address becomes a quoted AddressText string; an unbound one becomes the JSON literal
// null.
void AppendExportJson(std::string& builder, const std::string& name, bool first, void* address) {
  if (!first) builder += ',';
  builder += '"' + name + "\":";
  builder += address ? '"' + AddressText(reinterpret_cast<uintptr_t>(address)) + '"' : std::string("null");
}

std::string StatusJson() {
  std::string json = std::string("{\"resolved\":") + (s_resolved ? "true" : "false") +
                     ",\"beginCalled\":" + (s_beginCalled ? "true" : "false") + ",\"module\":\"" +
                     AddressText(reinterpret_cast<uintptr_t>(s_module)) + "\",\"exports\":{";
  // Every kExports entry is written in table order, the first without a leading comma, so the
  // object has exactly one key per export.
  for (size_t i = 0; i < kExports.size(); ++i) AppendExportJson(json, kExports[i], i == 0, s_addresses[i]);
  return json + "}}";
}

int32_t PIBegin(const std::optional<std::string>& path, int32_t filmColor, int32_t resolution, int32_t filmFormat) {
  // Checked first, so an unbound PIBegin neither builds the block nor logs anything.
  void* address = Bound("PIBegin");
  if (address == nullptr) return kNotBound;
  // Freed when this function leaves, on every path: the library must not keep the block's address.
  std::vector<uint8_t> block(kBeginParamsSize, 0);
  Store16(block, kBeginFilmColorOffset, filmColor);
  Store16(block, kBeginResolutionOffset, resolution);
  Store16(block, kBeginFilmFormatOffset, filmFormat);
  // Stays alive in a local until after Invoke, because the library receives only the address of
  // its characters; an absent path passes a null pointer instead of an empty string.
  const std::u16string widePath = path ? Utf16FromUtf8(*path) : std::u16string();
  Log("PIBegin(\"" + PrintableText(path.value_or("")) + "\", filmColor=" + std::to_string(filmColor) +
      ", resolution=" + std::to_string(resolution) + ", filmFormat=" + std::to_string(filmFormat) + ")");
  // The offsets in this line are literals; they match the kBegin offset constants only as long as
  // those constants keep their present values.
  Log("  struct[0x60]=" + std::to_string(filmColor) + " struct[0x68]=" + std::to_string(resolution) +
      " struct[0x70]=" + std::to_string(filmFormat));
  // Twelve arguments select the Fn12 signature, with the path first, the block fourth and zeros
  // everywhere else.
  const int32_t result = Invoke(address, {path ? Pointer(widePath.c_str()) : Arg{0}, 0, 0, Pointer(block.data()), 0,
                                          0, 0, 0, 0, 0, 0, 0});
  Log("PIBegin returned " + std::to_string(result) + " (" + Hex8(result) + ")");
  // A nonzero result also clears the flag, even when an earlier PIBegin had succeeded.
  s_beginCalled = result == 0;
  return result;
}

int32_t PIEnd() {
  void* address = Bound("PIEnd");
  if (address == nullptr) return kNotBound;
  Log("PIEnd()...");
  // Called whether or not PIBegin succeeded; the flag is cleared whatever the export returns.
  const int32_t result = Invoke(address, {});
  Log("PIEnd returned " + std::to_string(result));
  s_beginCalled = false;
  return result;
}

int32_t PIColorCorrectColNegPlanarScan(uint16_t* buffer, int32_t width, int32_t height, void* cfg, int32_t channels) {
  // The buffer and cfg go over as raw addresses, and the library writes into the buffer, so it has
  // to hold width x height x channels samples.
  return LoggedCall("PIColorCorrectColNegPlanarScan",
                    "PIColorCorrectColNegPlanarScan(buf=" + AddressText(Pointer(buffer)) + ", w=" +
                        std::to_string(width) + ", h=" + std::to_string(height) + ", cfg=" +
                        AddressText(Pointer(cfg)) + ", ch=" + std::to_string(channels) + ")",
                    {Pointer(buffer), Int(width), Int(height), Pointer(cfg), Int(channels)});
}

int32_t PIAnselStartNewRoll(int32_t rollId, int32_t pathId) {
  return LoggedCall("PIAnselStartNewRoll",
                    "PIAnselStartNewRoll(rollId=" + std::to_string(rollId) + ", pathId=" + std::to_string(pathId) +
                        ")",
                    {Int(rollId), Int(pathId)});
}

int32_t PIAnselAddScene(int32_t rollId, int32_t sceneId) {
  return LoggedCall("PIAnselAddScene",
                    "PIAnselAddScene(rollId=" + std::to_string(rollId) + ", sceneId=" + std::to_string(sceneId) +
                        ", 0)",
                    {Int(rollId), Int(sceneId), 0});
}

int32_t PIAnselEndRoll(int32_t rollId) {
  return LoggedCall("PIAnselEndRoll", "PIAnselEndRoll(rollId=" + std::to_string(rollId) + ", 0)", {Int(rollId), 0});
}

int32_t PIAnselAnalyzeRoll(int32_t rollId) {
  return LoggedCall("PIAnselAnalyzeRoll", "PIAnselAnalyzeRoll(rollId=" + std::to_string(rollId) + ")",
                    {Int(rollId)});
}

int32_t PIAnselColorSceneBalancePlanar(int32_t rollId, int32_t sceneId, void* buffer) {
  return LoggedCall("PIAnselColorSceneBalancePlanar",
                    "PIAnselColorSceneBalancePlanar(rollId=" + std::to_string(rollId) + ", sceneId=" +
                        std::to_string(sceneId) + ", buf=" + AddressText(Pointer(buffer)) + ")",
                    {Int(rollId), Int(sceneId), Pointer(buffer)});
}

// Only exports bound by Resolve can be reached, because FindExport yields null for names outside
// kExports.
int32_t CallByName(const std::string& name, const std::vector<uintptr_t>& arguments, std::string& error) {
  error.clear();
  void* address = FindExport(name);
  if (address == nullptr) {
    error = "Function '" + name + "' not resolved";
    return kNotBound;
  }
  std::string line = name + "(";
  // The call line is logged before the count check, so a rejected call with nine or more arguments
  // still leaves its line in the log.
  for (size_t i = 0; i < arguments.size(); ++i) line += (i ? ", " : "") + HexValue(arguments[i]);
  Log(line + ")");
  // Counts from 0 to 8 each have their own signature in Invoke, so every call that passes this
  // check is made.
  if (arguments.size() > static_cast<size_t>(kMaxCallArguments)) {
    error = "Too many args (" + std::to_string(arguments.size()) + "), max " + std::to_string(kMaxCallArguments);
    return kNotBound;
  }
  const int32_t result = Invoke(address, arguments);
  Log(name + " returned " + std::to_string(result) + " (" + Hex8(result) + ")");
  return result;
}

// Copies the range into a local buffer through ReadMemory and formats only that copy; a failed
// read yields "invalid".
std::string HexDump(uintptr_t address, int32_t length) {
  if (address == 0 || length < 1 || length > 4096) return "invalid";
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (!VendorModules().ReadMemory(address, bytes.size(), bytes.data())) return "invalid";
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A newline comes before every sixteenth byte and a blank before the others: 20 bytes give a
    // line of 16 pairs and a second line of 4, with no trailing separator.
    if (i > 0) text += i % 16 == 0 ? '\n' : ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Forgets the binding only; the library stays loaded, and a later Resolve binds it again.
void ResetForTest() {
  s_module = nullptr;
  s_resolved = false;
  s_beginCalled = false;
  s_addresses.fill(nullptr);
}

}  // namespace PiLibrary
