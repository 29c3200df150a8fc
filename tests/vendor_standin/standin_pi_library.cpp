#include "tests/vendor_standin/standin_pi_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/utf8_text.h"

namespace StandinPi {
namespace {

struct State {
  std::mutex lock;
  std::map<std::string, int32_t> results;
  std::vector<std::string> journal;
  std::string journalFile;
  // When set, PIFileOpenPlanar's default return is patternAddress instead of the real pattern
  // block's address.
  bool patternMapped = false;
  uint32_t patternAddress = 0;
};

State& S() {
  // The state is constructed on the first call, so exports run during DLL load already find it
  // initialised.
  static State state;
  return state;
}

struct PatternBytes {
  uint8_t bytes[kPatternSize];
  PatternBytes() {
    for (size_t i = 0; i < kPatternSize; ++i) bytes[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
  }
};
const PatternBytes s_pattern;

void Record(const std::string& line) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.journal.push_back(line);
  // The file copy is opened, appended and closed for each line; if the open fails, only the
  // in-memory line remains.
  if (s.journalFile.empty()) return;
  if (FILE* file = std::fopen(s.journalFile.c_str(), "ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// Exports with no stored result return otherwise, which most callers leave at 0.
int32_t ResultOf(const std::string& name, int32_t otherwise = 0) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  const auto found = s.results.find(name);
  return found == s.results.end() ? otherwise : found->second;
}

// Arguments are 32-bit values to the library: journalled as signed 32-bit numbers.
std::string N(Arg value) { return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value))); }

std::string Call(const std::string& name, std::initializer_list<std::string> args) {
  std::string line = name + "(";
  bool first = true;
  for (const std::string& a : args) {
    line += (first ? "" : ",") + a;
    first = false;
  }
  return line + ")";
}

std::string Utf8Path(Arg path) {
  // A null path is journalled as (null); otherwise the UTF-16 text is read up to its terminator
  // and passed to AppendUtf8 one code unit at a time.
  if (path == 0) return "(null)";
  std::string text;
  for (const char16_t* at = reinterpret_cast<const char16_t*>(path); *at; ++at) AppendUtf8(text, *at);
  return text;
}

std::string HexBytes(Arg block, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  const uint8_t* at = reinterpret_cast<const uint8_t*>(block);
  // Each byte becomes two uppercase digits, high nibble first: the byte 0x3F gives "3F".
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[at[i] >> 4];
    text += kDigits[at[i] & 15];
  }
  return text;
}

// Keeps only the low 32 bits and reads them as signed: 0xFFFFFFFF gives -1.
int32_t I(Arg value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

int32_t ByName(const char* name, Arg a1, Arg a2, Arg a3, Arg a4, Arg a5, Arg a6, Arg a7, Arg a8) {
  // All eight arguments are journalled, whatever the real export takes.
  Record(Call(name, {N(a1), N(a2), N(a3), N(a4), N(a5), N(a6), N(a7), N(a8)}));
  return ResultOf(name);
}

}  // namespace

std::vector<std::string> ExportNames(Variant variant) {
  switch (variant) {
    case Variant::Full:
      return {"PIBegin",
              "PIEnd",
              "PIFileOpenPlanar",
              "PIFileSpecsPlanar_8",
              "PISaveFilePlanar_8",
              "PIAnselStartNewRoll",
              "PIAnselAddScene",
              "PIAnselEndRoll",
              "PIAnselAnalyzeRoll",
              "PIAnselAnalyzeScene",
              "PIAnselColorSceneBalancePlanar",
              "PIAnselDeleteRoll",
              "PIAnselDeleteScene",
              "PIColorCorrectColNegPlanarScan",
              "PIColorCorrectColNegPlanarSave",
              "PIColorCorrectColRevPlanar",
              "PIColorAdjustPlanar",
              "PIRotatePlanar",
              "PIScaleAndRotatePlanar"};
    // Partial exposes a subset of Full's names; any other variant exposes none.
    case Variant::Partial:
      return {"PIBegin", "PIEnd", "PIFileOpenPlanar", "PIAnselStartNewRoll", "PIColorCorrectColNegPlanarScan"};
    default:
      return {};
  }
}

void* ExportAddress(const std::string& name) {
// Each entry pairs an export's name with the address of its Standin-prefixed function: PIBegin
// maps to &StandinPIBegin.
#define STANDIN_PI_ENTRY(n) {#n, reinterpret_cast<void*>(&Standin##n)}
  static const std::map<std::string, void*> kTable = {
      STANDIN_PI_ENTRY(PIBegin),
      STANDIN_PI_ENTRY(PIEnd),
      STANDIN_PI_ENTRY(PIFileOpenPlanar),
      STANDIN_PI_ENTRY(PIFileSpecsPlanar_8),
      STANDIN_PI_ENTRY(PISaveFilePlanar_8),
      STANDIN_PI_ENTRY(PIAnselStartNewRoll),
      STANDIN_PI_ENTRY(PIAnselAddScene),
      STANDIN_PI_ENTRY(PIAnselEndRoll),
      STANDIN_PI_ENTRY(PIAnselAnalyzeRoll),
      STANDIN_PI_ENTRY(PIAnselAnalyzeScene),
      STANDIN_PI_ENTRY(PIAnselColorSceneBalancePlanar),
      STANDIN_PI_ENTRY(PIAnselDeleteRoll),
      STANDIN_PI_ENTRY(PIAnselDeleteScene),
      STANDIN_PI_ENTRY(PIColorCorrectColNegPlanarScan),
      STANDIN_PI_ENTRY(PIColorCorrectColNegPlanarSave),
      STANDIN_PI_ENTRY(PIColorCorrectColRevPlanar),
      STANDIN_PI_ENTRY(PIColorAdjustPlanar),
      STANDIN_PI_ENTRY(PIRotatePlanar),
      STANDIN_PI_ENTRY(PIScaleAndRotatePlanar),
  };
#undef STANDIN_PI_ENTRY
  const auto found = kTable.find(name);
  // A name missing from the table gives nullptr.
  return found == kTable.end() ? nullptr : found->second;
}

void SetResult(const std::string& exportName, int32_t result) {
  std::lock_guard<std::mutex> hold(S().lock);
  S().results[exportName] = result;
}

void ApplyControl(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Every carriage return is removed, not only a trailing one.
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    const size_t equals = line.find('=');
    // Unlike the server's control parser, malformed lines here are skipped silently.
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    // strtol with base 0 reads decimal or 0x hex, unreadable text gives 0, and the value is cut to
    // 32 bits. A later line for the same name overwrites an earlier one.
    SetResult(line.substr(0, equals), static_cast<int32_t>(std::strtol(line.c_str() + equals + 1, nullptr, 0)));
  }
}

void Reset() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.results.clear();
  s.journal.clear();
  s.journalFile.clear();
  // patternAddress keeps its old value, but nothing reads it until SetPatternAddress sets the flag
  // again.
  s.patternMapped = false;
}

std::vector<std::string> Journal() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().journal;
}

void SetJournalFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(S().lock);
  S().journalFile = path;
}

const uint8_t* Pattern() { return s_pattern.bytes; }

void SetPatternAddress(uint32_t address) {
  std::lock_guard<std::mutex> hold(S().lock);
  S().patternMapped = true;
  S().patternAddress = address;
}

uint16_t CorrectedSample(uint16_t s, int32_t x, int32_t y, int32_t c) {
  // The sample is clamped to 14 bits, inverted, scaled by channel plus one and offset by position,
  // wrapping at 16 bits. For s=100, x=2, y=3, c=1: (16283*2+2+6) % 65536 = 32574.
  const int64_t inverted = 16383 - std::min<int64_t>(s, 16383);
  return static_cast<uint16_t>((inverted * (c + 1) + x + 2 * int64_t{y}) % 65536);
}

uint16_t BalancedSample(uint16_t s, int32_t rollId, int32_t sceneId) {
  // With rollId 2 and sceneId 3, 17 is added to the sample, wrapping at 16 bits: 65530 becomes 11.
  return static_cast<uint16_t>((int64_t{s} + 7 * int64_t{rollId} + sceneId) & 0xFFFF);
}

}  // namespace StandinPi

using StandinPi::Arg;

extern "C" {

int32_t STANDIN_PI_CDECL StandinPIBegin(Arg path, Arg a1, Arg a2, Arg params, Arg a4, Arg a5, Arg a6, Arg a7, Arg a8,
                                        Arg a9, Arg a10, Arg a11) {
  using namespace StandinPi;
  // The params block is journalled as 128 bytes of hex, so a non-null block must be at least that
  // long.
  Record(Call("PIBegin", {"path=\"" + Utf8Path(path) + "\"", N(a1), N(a2),
                          "params=" + (params ? HexBytes(params, 128) : std::string("(null)")), N(a4), N(a5), N(a6),
                          N(a7), N(a8), N(a9), N(a10), N(a11)}));
  return ResultOf("PIBegin");
}

int32_t STANDIN_PI_CDECL StandinPIEnd() {
  StandinPi::Record("PIEnd()");
  return StandinPi::ResultOf("PIEnd");
}

int32_t STANDIN_PI_CDECL StandinPIColorCorrectColNegPlanarScan(Arg buffer, Arg width, Arg height, Arg cfg,
                                                               Arg channels) {
  using namespace StandinPi;
  Record(Call("PIColorCorrectColNegPlanarScan", {"buf", N(width), N(height), cfg ? "cfg" : "0", N(channels)}));
  const int32_t result = ResultOf("PIColorCorrectColNegPlanarScan");
  const int32_t w = I(width), h = I(height), ch = I(channels);
  // With a nonzero configured result, a null buffer or a non-positive size, the samples are left
  // untouched and that result is returned.
  if (result != 0 || buffer == 0 || w <= 0 || h <= 0 || ch <= 0) return result;
  uint16_t* samples = reinterpret_cast<uint16_t*>(buffer);
  const int64_t plane = int64_t{w} * h;
  for (int32_t c = 0; c < ch; ++c) {
    for (int64_t i = 0; i < plane; ++i) {
      // Samples are planar: channel c starts at c*w*h, and index i gives x = i % w and y = i / w.
      // With w=4, i=9 is x 1, y 2.
      uint16_t& s = samples[c * plane + i];
      s = CorrectedSample(s, static_cast<int32_t>(i % w), static_cast<int32_t>(i / w), c);
    }
  }
  return 0;
}

int32_t STANDIN_PI_CDECL StandinPIAnselStartNewRoll(Arg rollId, Arg pathId) {
  StandinPi::Record(StandinPi::Call("PIAnselStartNewRoll", {StandinPi::N(rollId), StandinPi::N(pathId)}));
  return StandinPi::ResultOf("PIAnselStartNewRoll");
}

int32_t STANDIN_PI_CDECL StandinPIAnselAddScene(Arg rollId, Arg sceneId, Arg a3) {
  using namespace StandinPi;
  Record(Call("PIAnselAddScene", {N(rollId), N(sceneId), N(a3)}));
  return ResultOf("PIAnselAddScene");
}

int32_t STANDIN_PI_CDECL StandinPIAnselEndRoll(Arg rollId, Arg a2) {
  StandinPi::Record(StandinPi::Call("PIAnselEndRoll", {StandinPi::N(rollId), StandinPi::N(a2)}));
  return StandinPi::ResultOf("PIAnselEndRoll");
}

int32_t STANDIN_PI_CDECL StandinPIAnselAnalyzeRoll(Arg rollId) {
  StandinPi::Record(StandinPi::Call("PIAnselAnalyzeRoll", {StandinPi::N(rollId)}));
  return StandinPi::ResultOf("PIAnselAnalyzeRoll");
}

int32_t STANDIN_PI_CDECL StandinPIAnselColorSceneBalancePlanar(Arg rollId, Arg sceneId, Arg buffer) {
  using namespace StandinPi;
  Record(Call("PIAnselColorSceneBalancePlanar", {N(rollId), N(sceneId), "buf"}));
  const int32_t result = ResultOf("PIAnselColorSceneBalancePlanar");
  // kSceneSamples samples are rewritten in place, so the buffer must hold at least that many.
  if (result != 0 || buffer == 0) return result;
  uint16_t* samples = reinterpret_cast<uint16_t*>(buffer);
  for (size_t i = 0; i < kSceneSamples; ++i) samples[i] = BalancedSample(samples[i], I(rollId), I(sceneId));
  return 0;
}

int32_t STANDIN_PI_CDECL StandinPIFileOpenPlanar(Arg a1, Arg a2, Arg a3, Arg a4, Arg a5, Arg a6, Arg a7, Arg a8) {
  using namespace StandinPi;
  // By default the export returns the low 32 bits of the pattern block's address in this process,
  // unless SetPatternAddress supplied another. A result stored for PIFileOpenPlanar overrides
  // both.
  uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Pattern()));
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (S().patternMapped) address = S().patternAddress;
  }
  Record(Call("PIFileOpenPlanar", {N(a1), N(a2), N(a3), N(a4), N(a5), N(a6), N(a7), N(a8)}));
  return ResultOf("PIFileOpenPlanar", static_cast<int32_t>(address));
}

// Each export defined this way takes eight arguments, and its only effect is to journal the call
// and return its configured result through ByName.
#define STANDIN_PI_BY_NAME_BODY(name)                                                                      \
  int32_t STANDIN_PI_CDECL Standin##name(Arg a1, Arg a2, Arg a3, Arg a4, Arg a5, Arg a6, Arg a7, Arg a8) { \
    return StandinPi::ByName(#name, a1, a2, a3, a4, a5, a6, a7, a8);                                       \
  }
STANDIN_PI_BY_NAME_BODY(PIFileSpecsPlanar_8)
STANDIN_PI_BY_NAME_BODY(PISaveFilePlanar_8)
STANDIN_PI_BY_NAME_BODY(PIAnselAnalyzeScene)
STANDIN_PI_BY_NAME_BODY(PIAnselDeleteRoll)
STANDIN_PI_BY_NAME_BODY(PIAnselDeleteScene)
STANDIN_PI_BY_NAME_BODY(PIColorCorrectColNegPlanarSave)
STANDIN_PI_BY_NAME_BODY(PIColorCorrectColRevPlanar)
STANDIN_PI_BY_NAME_BODY(PIColorAdjustPlanar)
STANDIN_PI_BY_NAME_BODY(PIRotatePlanar)
STANDIN_PI_BY_NAME_BODY(PIScaleAndRotatePlanar)
#undef STANDIN_PI_BY_NAME_BODY

}  // extern "C"
