// The stand-in for the vendor's imaging library: the 19 exports the program binds, as plain functions taking
// pointer-sized integers (cdecl on 32-bit Windows) and returning a 32-bit result. The Windows stand-in DLL exports
// them under the library's names; native tests reach them through FakePiLibrary. Every call is written to a
// journal (its arguments in order, PIBegin's parameter block byte by byte); the result of each export can be set;
// the negative correction and the scene balance change the planes in a fixed way that tests recompute on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#define STANDIN_PI_CDECL __cdecl
#else
#define STANDIN_PI_CDECL
#endif

namespace StandinPi {

using Arg = uintptr_t;

// The samples the scene balance changes: one 128 x 128 three-plane scene.
inline constexpr size_t kSceneSamples = 128 * 128 * 3;
inline constexpr size_t kPatternSize = 64;

// Which exports a stand-in offers: all 19, the five of a partial installation, or none.
enum class Variant { Full, Partial, None };
std::vector<std::string> ExportNames(Variant variant);
// The export's function, or null for a name the stand-in does not know.
void* ExportAddress(const std::string& name);

// Results: 0 for every export unless set; PIFileOpenPlanar answers the pattern's address unless set.
void SetResult(const std::string& exportName, int32_t result);
// "NAME=RESULT" lines (blank lines and lines beginning with "#" are skipped).
void ApplyControl(const std::string& text);
void Reset();

// Journal lines, in call order: "PIAnselAddScene(3,4,0)", PIBegin as
// "PIBegin(path=\"...\",0,0,params=<256 hex digits>,0,0,0,0,0,0,0,0)", buffers as "buf".
std::vector<std::string> Journal();
// Also append each line to this file (the DLL's journal beside it); empty: memory only.
void SetJournalFile(const std::string& path);

// 64 known bytes (byte i = 0xA5 ^ (i * 7)); PIFileOpenPlanar returns the low 32 bits of this address unless the
// pattern is shown elsewhere (native tests map it to a fixed address).
const uint8_t* Pattern();
void SetPatternAddress(uint32_t address);

// The stand-in's correction of one sample s at column x, row y of plane c (0-based):
// ((16383 - min(s, 16383)) * (c + 1) + x + 2 * y) mod 65536.
uint16_t CorrectedSample(uint16_t s, int32_t x, int32_t y, int32_t c);
// The scene balance of one sample: (s + 7 * rollId + sceneId) mod 65536, for the first kSceneSamples samples.
uint16_t BalancedSample(uint16_t s, int32_t rollId, int32_t sceneId);

}  // namespace StandinPi

// The exports themselves (C names without the library's names, so that a native test binary may hold them).
extern "C" {
int32_t STANDIN_PI_CDECL StandinPIBegin(StandinPi::Arg path, StandinPi::Arg a1, StandinPi::Arg a2,
                                        StandinPi::Arg params, StandinPi::Arg a4, StandinPi::Arg a5,
                                        StandinPi::Arg a6, StandinPi::Arg a7, StandinPi::Arg a8, StandinPi::Arg a9,
                                        StandinPi::Arg a10, StandinPi::Arg a11);
int32_t STANDIN_PI_CDECL StandinPIEnd();
int32_t STANDIN_PI_CDECL StandinPIColorCorrectColNegPlanarScan(StandinPi::Arg buffer, StandinPi::Arg width,
                                                               StandinPi::Arg height, StandinPi::Arg cfg,
                                                               StandinPi::Arg channels);
int32_t STANDIN_PI_CDECL StandinPIAnselStartNewRoll(StandinPi::Arg rollId, StandinPi::Arg pathId);
int32_t STANDIN_PI_CDECL StandinPIAnselAddScene(StandinPi::Arg rollId, StandinPi::Arg sceneId, StandinPi::Arg a3);
int32_t STANDIN_PI_CDECL StandinPIAnselEndRoll(StandinPi::Arg rollId, StandinPi::Arg a2);
int32_t STANDIN_PI_CDECL StandinPIAnselAnalyzeRoll(StandinPi::Arg rollId);
int32_t STANDIN_PI_CDECL StandinPIAnselColorSceneBalancePlanar(StandinPi::Arg rollId, StandinPi::Arg sceneId,
                                                               StandinPi::Arg buffer);
// The exports the program reaches only by name: the journal shows eight argument slots, of which those the caller
// did not pass hold whatever the call left there.
#define STANDIN_PI_BY_NAME(name)                                                                                  \
  int32_t STANDIN_PI_CDECL Standin##name(StandinPi::Arg a1, StandinPi::Arg a2, StandinPi::Arg a3, StandinPi::Arg a4, \
                                         StandinPi::Arg a5, StandinPi::Arg a6, StandinPi::Arg a7, StandinPi::Arg a8);
STANDIN_PI_BY_NAME(PIFileOpenPlanar)
STANDIN_PI_BY_NAME(PIFileSpecsPlanar_8)
STANDIN_PI_BY_NAME(PISaveFilePlanar_8)
STANDIN_PI_BY_NAME(PIAnselAnalyzeScene)
STANDIN_PI_BY_NAME(PIAnselDeleteRoll)
STANDIN_PI_BY_NAME(PIAnselDeleteScene)
STANDIN_PI_BY_NAME(PIColorCorrectColNegPlanarSave)
STANDIN_PI_BY_NAME(PIColorCorrectColRevPlanar)
STANDIN_PI_BY_NAME(PIColorAdjustPlanar)
STANDIN_PI_BY_NAME(PIRotatePlanar)
STANDIN_PI_BY_NAME(PIScaleAndRotatePlanar)
#undef STANDIN_PI_BY_NAME
}
