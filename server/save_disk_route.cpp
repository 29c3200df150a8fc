// "/save-disk": the vendor server writes one strip window to disk in one of its own file formats; the route waits
// for the file and answers with a report of it or with the file itself.
#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/decimal_text.h"
#include "base/file.h"
#include "base/json_text.h"
#include "base/path_text.h"
#include "scanner/com_bridge.h"
#include "server/color_service.h"
#include "server/diagnostic_output.h"
#include "server/scan_server.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultControl = 0xC80;
constexpr int32_t kQuality = 95;
constexpr size_t kFileHeaderBytes = 64;

int s_pollMs = 200;
int s_polls = 150;

struct Format {
  const char* Extension;
  const char* ContentType;
};

Format FormatOf(int32_t fmt) {
  static const Format kFormats[] = {{"jpg", "image/jpeg"},
                                    {"bmp", "image/bmp"},
                                    {"tif", "image/tiff"},
                                    {"exif", "application/octet-stream"},
                                    {"bin", "application/octet-stream"},
                                    {"raw", "application/octet-stream"}};
  if (fmt >= 0 && fmt < 6) return kFormats[fmt];
  return {"bin", "application/octet-stream"};
}

// The file's length, or none while it is missing or cannot be read.
std::optional<int64_t> LengthOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = PathFromUtf8(path);
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<int64_t>(size);
}

// The vendor gives no completion signal: poll until the file has shown a length above 0 and then kept it for one
// poll, so a file still being written is not reported half done. Gives the last length seen (0: never non-empty).
int64_t WaitForFile(const std::string& path) {
  int64_t length = 0;
  for (int poll = 0; poll < s_polls; ++poll) {
    const int64_t previous = length;
    if (const std::optional<int64_t> seen = LengthOf(path)) length = *seen;
    if (previous > 0 && length == previous) break;
    if (poll + 1 < s_polls) std::this_thread::sleep_for(std::chrono::milliseconds(s_pollMs));
  }
  return length;
}

// The whole file, opened so that the vendor may go on with it; none (logged) when it cannot be read.
std::optional<std::vector<uint8_t>> ReadForDownload(const std::string& path) {
  try {
    const File file = File::Open(path, FileOpenMode::OpenReadShared);
    const uint64_t size = file.Size();
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      throw std::runtime_error("File too large to send: " + path + " (" + GroupedDecimal(size) + " bytes)");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (size_t at = 0; at < bytes.size();) {
      const size_t got = file.ReadSomeAt(at, bytes.data() + at, bytes.size() - at);
      if (got == 0) break;  // ended early: the rest stays zero
      at += got;
    }
    return bytes;
  } catch (const std::exception& e) {
    Log(std::string("Failed to read file for download: ") + e.what());
    return std::nullopt;
  }
}

// Sends the file as the reply. A send that fails (a client too slow, a reset) has cut this reply short: that is
// logged, and nothing more may be written to the client, so no other reply follows it.
void SendFile(IByteStream& stream, const std::string& path, const Format& format, const std::vector<uint8_t>& bytes) {
  try {
    WriteText(stream, "HTTP/1.0 200 OK\r\nContent-Type: " + std::string(format.ContentType) +
                          "\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\nX-Path: " + path +
                          "\r\nConnection: close\r\n\r\n");
    stream.Write(bytes.data(), bytes.size());
  } catch (const StreamError& e) {
    Log("Failed to send " + path + ": " + e.what());
    return;
  }
  Log("Served " + GroupedDecimal(bytes.size()) + " bytes of " + path);
}

void LogFileHeader(const std::string& path) {
  try {
    const File file = File::Open(path, FileOpenMode::OpenRead);
    uint8_t bytes[kFileHeaderBytes];
    const size_t got = file.ReadSomeAt(0, bytes, sizeof bytes);
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < got; ++i) {
      text += kDigits[bytes[i] >> 4];
      text += kDigits[bytes[i] & 15];
      text += ' ';
    }
    Log("File header: " + text);
  } catch (const std::exception&) {
    // Only a hint for the log; a missing or unreadable file has none.
  }
}

}  // namespace

void SetSaveDiskWaitForTest(int pollMs, int polls) {
  s_pollMs = pollMs > 0 ? pollMs : 200;
  s_polls = polls > 0 ? polls : 150;
}

void HandleSaveDisk(IByteStream& stream, const std::string& query) {
  const QueryParams params(query);
  const std::optional<WindowRequest> request = OpenWindowRequest(stream, params, kDefaultControl);
  if (!request) return;
  const int32_t fmt = params.Int32("fmt", 0);
  const bool download = params.Text("download", "") == "1";
  const int32_t left = request->Left;
  const int32_t width = request->Width;
  const int32_t right = left + width - 1;
  const int32_t height = request->View.StripHeight;
  const Format format = FormatOf(fmt);
  const std::string basePath = DiagnosticFolder() + "save_fmt" + std::to_string(fmt) + "_L" + std::to_string(left) +
                               "_W" + std::to_string(width);
  const std::string fullPath = basePath + "." + format.Extension;

  int32_t saved = 0;
  {
    // Framing and save in one sequence: no other thread's framing may land between them.
    std::lock_guard<std::recursive_mutex> group(ComBridge::SaveGroupMutex());
    if (!StillCurrent(request->View)) {
      ColorService::SendText(stream, 503, "No scan data ready");
      return;
    }
    const std::optional<ComContext>& context = request->View.Context;
    const int32_t framed = ComBridge::PutPictureFramingUserInfo(context, 0, left, 0, right, height - 1);
    Log("/save-disk PutPictureFramingUserInfo(L=" + std::to_string(left) + ", R=" + std::to_string(right) + ") -> " +
        ResultText(framed));
    if (framed < 0) {
      ColorService::SendText(stream, 500, "PutPictureFramingUserInfo failed: " + ResultText(framed));
      return;
    }
    CreateDiagnosticFolder();
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(fullPath), ignored);
    Log("SaveToDisk(0, " + basePath + ", ctrl=0x" + ControlText(request->Control) + ", " + std::to_string(width) +
        "x" + std::to_string(height) + ", fmt=" + std::to_string(fmt) + ")");
    saved = ComBridge::SaveToDisk(context, 0, basePath, request->Control, width, height, 0, 2, fmt, kQuality);
    Log("SaveToDisk -> " + ResultText(saved));
    if (saved < 0) {
      const int32_t lastError = ComBridge::GetAndClearLastError(context);
      Log("GetAndClearLastError -> " + ResultText(lastError));
      ColorService::SendJson(stream, 500,
                             "{\"error\":true,\"hr\":\"" + ResultText(saved) + "\",\"lastError\":\"" +
                                 ResultText(lastError) + "\",\"fmt\":" + std::to_string(fmt) + "}");
      return;
    }
  }

  const int64_t length = WaitForFile(fullPath);
  Log("SaveToDisk wrote " + fullPath + " (" + GroupedDecimal(static_cast<uint64_t>(length)) + " bytes)");
  if (download && length > 0) {
    if (const std::optional<std::vector<uint8_t>> bytes = ReadForDownload(fullPath)) {
      SendFile(stream, fullPath, format, *bytes);
      return;
    }
  }
  LogFileHeader(fullPath);
  // No file, or only an empty one, is a failed save whatever the vendor answered.
  const bool written = length > 0;
  ColorService::SendJson(stream, written ? 200 : 500,
                         std::string("{\"saved\":") + (written ? "true" : "false") + ",\"path\":\"" +
                             EscapeJsonText(fullPath) + "\",\"bytes\":" + std::to_string(length) +
                             ",\"fmt\":" + std::to_string(fmt) + ",\"ext\":\"" + format.Extension + "\"}");
}

}  // namespace ScanServer
