// What the vendor-output and diagnostic routes (/kodak-ref, /save-disk, /save-mem8, /dump) share: the readiness
// check and window rule of their query, the fixed folder their files go to (the files of "/pi/colorcorrect" too),
// and the writer of memory blocks to files. Nothing outside server/ includes this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/byte_stream.h"
#include "server/query_params.h"
#include "server/scan_server_internal.h"

namespace ScanServer {

// The window of the strip a request names, after the window rule, and its control word.
struct WindowRequest {
  SaveGroupView View;
  int32_t Left = 0;
  int32_t Width = 0;
  int32_t Control = 0;
};

// The route's first steps: 503 "No scan data ready" without a usable save group; "left", "width" and "ctrl" read
// from the query (a bad "0x" control word throws here, before anything is answered or sent to the vendor); a left
// below 0 becomes 0, a left at or past the strip length is answered 400 "left=L >= strip length N", a width of 0
// or less becomes 3000 and a window passing the strip's end ends there. None once a reply was sent.
std::optional<WindowRequest> OpenWindowRequest(IByteStream& stream, const QueryParams& params, int32_t defaultControl);

// The folder the diagnostic routes write to, with its separator: "C:\output\" (tests point it elsewhere; empty
// restores it). Created when missing, a failure ignored.
inline constexpr const char* kDiagnosticFolder = "C:\\output\\";
const std::string& DiagnosticFolder();
void SetDiagnosticFolderForTest(const std::string& folder);
void CreateDiagnosticFolder();

// The wait of "/save-disk" for the vendor's file: every pollMs, at most polls times (200 ms x 150); 0 restores it.
void SetSaveDiskWaitForTest(int pollMs, int polls);

// "0x" and the result as eight upper-case hexadecimal digits.
std::string ResultText(int32_t result);
// A control word as the routes log and name it: upper-case hexadecimal without leading zeros ("C80", "0").
std::string ControlText(int32_t control);

// Writes count bytes from address into the file at path: created or replaced, write-only, shared with nobody,
// copied through one 64 KiB transfer array; a count of 0 or less leaves an empty file. The file is closed on every
// path; failures of the file system are thrown (std::runtime_error naming the path).
void WriteNativeToFile(const std::string& path, const void* address, int64_t count);

}  // namespace ScanServer
