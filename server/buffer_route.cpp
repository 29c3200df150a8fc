// "/buffer": a byte range of one of the vendor server's buffer files, C:\buffers\PFS0<N>.bin.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/path_text.h"
#include "imaging/file_stream.h"
#include "server/color_service.h"
#include "server/query_params.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultLength = 65536;
constexpr int32_t kMaxLength = 0xA00000;  // 10 MiB
constexpr size_t kCopyChunk = 65536;
constexpr size_t kFileBuffer = 4096;

std::string s_bufferFolder = kBufferFolder;

}  // namespace

void SetBufferFolderForTest(const std::string& folder) { s_bufferFolder = folder.empty() ? kBufferFolder : folder; }

void HandleBuffer(IByteStream& stream, const std::string& query) {
  const QueryParams params(query);
  const int32_t file = params.Int32("file", 0);
  if (file < 0 || file > 9) {
    ColorService::SendText(stream, 400, "file must be 0-9 (maps to PFS0{N}.bin)");
    return;
  }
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
  int64_t size = 0, count = 0;
  std::unique_ptr<FileStream> input;
  try {
    if (!std::filesystem::is_regular_file(PathFromUtf8(path))) throw std::runtime_error(path + " is not a file");
    input = std::make_unique<FileStream>(path, FileOpenMode::OpenRead, kFileBuffer);
    input->seekg(0, std::ios::end);
    size = static_cast<int64_t>(input->tellg());
    if (offset < size) {
      input->seekg(offset, std::ios::beg);
      count = std::min<int64_t>(length, size - offset);
    }
    if (!*input) throw std::runtime_error("seek failed in " + path);
  } catch (const std::exception& e) {
    ColorService::SendText(stream, 500, std::string("Error reading buffer: ") + e.what());
    return;
  }
  if (offset >= size) {
    ColorService::SendText(stream, 400, "offset=" + std::to_string(offset) + " >= file size " + std::to_string(size));
    return;
  }
  WriteText(stream, "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(count) + "\r\nX-File: " + name + "\r\nX-File-Size: " + std::to_string(size) +
                        "\r\nX-Offset: " + std::to_string(offset) + "\r\nConnection: close\r\n\r\n");
  // The header has promised `count` bytes; a read failure now can only end the connection early, which the
  // client sees as a short body.
  std::vector<char> chunk(kCopyChunk);
  while (count > 0) {
    input->read(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(count, kCopyChunk)));
    const std::streamsize got = input->gcount();
    if (got <= 0) {
      Log("/buffer: " + path + " ended " + std::to_string(count) + " bytes early");
      break;
    }
    stream.Write(chunk.data(), static_cast<size_t>(got));
    count -= got;
  }
}

}  // namespace ScanServer
