/*
 * Implements the helpers the diagnostic routes share: the opening check and window clamping of a
 * request, a replaceable output folder kept in one static string, hexadecimal texts for results
 * and control words, and a file writer for memory blocks. OpenWindowRequest must come first in a
 * route, since it sends the reply itself whenever it returns none.
 */
#include "server/diagnostic_output.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/file.h"
#include "base/hex_text.h"
#include "base/path_text.h"
#include "server/color_service.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultWidth = 3000;
constexpr size_t kTransferBytes = 65536;

std::string s_diagnosticFolder = kDiagnosticFolder;

}  // namespace

std::optional<WindowRequest> OpenWindowRequest(IByteStream& stream, const QueryParams& params,
                                               int32_t defaultControl) {
  WindowRequest request;
  request.View = CurrentSaveGroup();
  if (!request.View.Usable()) {
    ColorService::SendText(stream, 503, "No scan data ready");
    return std::nullopt;
  }
  request.Left = std::max(params.Int32("left", 0), 0);
  request.Width = params.Int32("width", kDefaultWidth);
  request.Control = params.ControlWord("ctrl", defaultControl);
  const int32_t length = request.View.StripLength;
  // Checked after left was raised to 0, so with a strip length of 0 every request is refused.
  if (request.Left >= length) {
    ColorService::SendText(stream, 400,
                           "left=" + std::to_string(request.Left) + " >= strip length " + std::to_string(length));
    return std::nullopt;
  }
  if (request.Width <= 0) request.Width = kDefaultWidth;
  // Example: strip length 5000, left 4000 and width 3000 give a width of 1000.
  request.Width = std::min(request.Width, length - request.Left);
  return request;
}

const std::string& DiagnosticFolder() { return s_diagnosticFolder; }

void SetDiagnosticFolderForTest(const std::string& folder) {
  s_diagnosticFolder = folder.empty() ? kDiagnosticFolder : folder;
}

void CreateDiagnosticFolder() {
  std::string folder = s_diagnosticFolder;
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::error_code ignored;
  std::filesystem::create_directories(PathFromUtf8(folder), ignored);
}

std::string ResultText(int32_t result) { return HexCode(static_cast<uint32_t>(result)); }

// Drops the first two characters of HexValue's text.
std::string ControlText(int32_t control) { return HexValue(static_cast<uint32_t>(control)).substr(2); }

void WriteNativeToFile(const std::string& path, const void* address, int64_t count) {
  File file = File::Open(path, FileOpenMode::CreateWriteOnly);
  const auto* from = static_cast<const uint8_t*>(address);
  std::vector<uint8_t> transfer(kTransferBytes);
  for (int64_t done = 0; done < count;) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(count - done, kTransferBytes));
    std::copy(from + done, from + done + piece, transfer.begin());
    file.Write(transfer.data(), piece);
    done += static_cast<int64_t>(piece);
  }
  file.Close();
}

}  // namespace ScanServer
