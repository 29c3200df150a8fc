// The binding of the scanner vendor's imaging library "PakonIMAu.dll": its 19 exports found by name in the already
// loaded library, fixed wrappers for the eight the program calls, a call of any bound export by name, the binding
// as JSON, and a hexadecimal view of process memory. One binding per process; it never loads or unloads the
// library (the COM bridge or the colour service loads it).
//
// Every export is a plain C function (cdecl) taking pointer-sized integer arguments and returning a signed 32-bit
// result, 0 meaning success; results are passed on unchanged. A wrapper whose export is not bound returns -999
// without calling or logging. Lines go to standard output with the tag "[PI]".
//
// Thread: one thread uses the binding (the scan server's in the scanner program, the main thread in the colour
// service); no locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PiLibrary {

inline constexpr int32_t kNotBound = -999;
inline constexpr int kMaxCallArguments = 8;
inline constexpr const char* kLibraryName = "PakonIMAu.dll";
// The size of the parameter block handed to PIBegin, and where its three values go (16-bit little-endian).
inline constexpr size_t kBeginParamsSize = 128;
inline constexpr size_t kBeginFilmColorOffset = 0x60;
inline constexpr size_t kBeginResolutionOffset = 0x68;
inline constexpr size_t kBeginFilmFormatOffset = 0x70;

// The exports in the order in which they are bound, logged and reported.
inline constexpr std::array<const char*, 19> kExports = {
    "PIBegin",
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
    "PIScaleAndRotatePlanar",
};

// Binds the exports of the loaded library, logging each; a no-op returning true once a resolve bound any. False
// when the library is not loaded or none of its exports was found (a later call tries again).
bool Resolve();
// Binds one export by name, counting it into total and, when found, into found.
void* ResolveExport(const std::string& name, int& found, int& total);
// The bound address of the export of exactly this name (case-sensitive); null for other names and unbound exports.
void* FindExport(const std::string& name);

bool IsResolved();
bool BeginCalled();

// {"resolved":..,"beginCalled":..,"module":"0x..","exports":{"PIBegin":"0x.."|null,...}}; never resolves.
std::string StatusJson();
// Appends "name":"0x.." (or null) to an object under construction, with a leading comma unless first.
void AppendExportJson(std::string& builder, const std::string& name, bool first, void* address);

// The wrappers. PIBegin hands the library the path as zero-terminated UTF-16 (null when absent) and a zero-filled
// 128-byte block with the three values, which is freed as soon as the call returns.
int32_t PIBegin(const std::optional<std::string>& path, int32_t filmColor, int32_t resolution, int32_t filmFormat);
int32_t PIEnd();
// Corrects `channels` planes of width x height 16-bit samples in place.
int32_t PIColorCorrectColNegPlanarScan(uint16_t* buffer, int32_t width, int32_t height, void* cfg, int32_t channels);
int32_t PIAnselStartNewRoll(int32_t rollId, int32_t pathId);
int32_t PIAnselAddScene(int32_t rollId, int32_t sceneId);
int32_t PIAnselEndRoll(int32_t rollId);
int32_t PIAnselAnalyzeRoll(int32_t rollId);
int32_t PIAnselColorSceneBalancePlanar(int32_t rollId, int32_t sceneId, void* buffer);

// Calls the bound export `name` with the arguments in order (at most 8). The error text is set, and -999
// returned, for a name that is not bound ("Function '<name>' not resolved", nothing logged) and for more than
// 8 arguments ("Too many args (<n>), max 8", after the call line).
int32_t CallByName(const std::string& name, const std::vector<uintptr_t>& arguments, std::string& error);

// The bytes at the address as upper-case hexadecimal pairs, 16 per line; "invalid" for address 0, a length outside
// 1 to 4096, or a range that cannot be read.
std::string HexDump(uintptr_t address, int32_t length);

// "0x" and at least eight upper-case hexadecimal digits (more only for addresses beyond 32 bits).
std::string AddressText(uint64_t value);

// Back to the empty binding of process start, for tests.
void ResetForTest();

}  // namespace PiLibrary
