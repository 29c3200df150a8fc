// "/buffer": a byte range of one of the vendor server's buffer files, C:\buffers\PFS0<N>.bin.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/path_text.h"
#include "base/file.h"
#include "server/color_service.h"
#include "server/query_params.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"

namespace ScanServer {
namespace {

// Used when length is missing, zero or negative.
constexpr int32_t kDefaultLength = 65536;
// Larger requests are cut to this cap rather than refused.
constexpr int32_t kMaxLength = 0xA00000;  // 10 MiB
constexpr size_t kCopyChunk = 65536;

// The folder is joined to the file name with no separator added, so it must end with one.
std::string s_bufferFolder = kBufferFolder;

}  // namespace

// An empty folder restores the default.
void SetBufferFolderForTest(const std::string& folder) { s_bufferFolder = folder.empty() ? kBufferFolder : folder; }

void HandleBuffer(IByteStream& stream, const std::string& query) {
  const QueryParams params(query);
  const int32_t file = params.Int32("file", 0);
  if (file < 0 || file > 9) {
    ColorService::SendText(stream, 400, "file must be 0-9 (maps to PFS0{N}.bin)");
    return;
  }
  // A negative offset is clamped to the start of the file.
  const int64_t offset = std::max<int64_t>(params.Int64("offset", 0), 0);
  int32_t length = params.Int32("length", kDefaultLength);
  if (length <= 0) length = kDefaultLength;
  length = std::min(length, kMaxLength);
  const std::string name = "PFS0" + std::to_string(file) + ".bin";
  const std::string path = s_bufferFolder + name;

  std::error_code error;
  if (!std::filesystem::exists(PathFromUtf8(path), error)) {
    ColorService::SendText(stream, 404, "Buffer file not found: " + path);
    return;
  }
  File input;
  int64_t size = 0;
  try {
    input = File::Open(path, FileOpenMode::OpenRead);
    size = static_cast<int64_t>(input.Size());
  } catch (const std::exception& e) {
    ColorService::SendText(stream, 500, std::string("Error reading buffer: ") + e.what());
    return;
  }
  // An offset at or past the end is a 400, so an empty file always fails here.
  if (offset >= size) {
    ColorService::SendText(stream, 400, "offset=" + std::to_string(offset) + " >= file size " + std::to_string(size));
    return;
  }
  // Example: size 100000, offset 90000 and the default length 65536 give count 10000, served in a
  // single read.
  int64_t count = std::min<int64_t>(length, size - offset);
  WriteText(stream, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(count) + "\r\nX-File: " + name + "\r\nX-File-Size: " + std::to_string(size) +
                        "\r\nX-Offset: " + std::to_string(offset) + "\r\nConnection: close\r\n\r\n");
  // The header has promised `count` bytes; a read failure now can only end the connection early, which the
  // client sees as a short body.
  std::vector<char> chunk(kCopyChunk);
  for (int64_t at = offset; count > 0;) {
    // ReadSomeAt may return fewer bytes than asked; the loop advances by whatever arrived.
    const size_t got = input.ReadSomeAt(static_cast<uint64_t>(at), chunk.data(),
                                        static_cast<size_t>(std::min<int64_t>(count, kCopyChunk)));
    // Zero means the file ended sooner than its size promised, so the body stays short.
    if (got == 0) {
      Log("/buffer: " + path + " ended " + std::to_string(count) + " bytes early");
      break;
    }
    stream.Write(chunk.data(), got);
    at += static_cast<int64_t>(got);
    count -= static_cast<int64_t>(got);
  }
}

}  // namespace ScanServer
