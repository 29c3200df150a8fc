// The scan server's "/pi/" routes: the vendor imaging library's binding shown and refreshed, the library opened and
// closed, a roll analysis started, any bound export called by name, the vendor's negative correction run on a
// window of the prepared save group, and process memory shown as hexadecimal text. The library is never loaded
// here: it is present only after the COM bridge connected to the vendor's server.
#include <algorithm>
#include <stdexcept>

#include "base/hex_text.h"
#include "base/json_text.h"
#include "output/tiff_saver.h"
#include "scanner/com_bridge.h"
#include "server/color_service.h"
#include "server/diagnostic_output.h"
#include "server/pi_library.h"
#include "server/query_params.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "server/window_render.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultWidth = 3000;
constexpr int32_t kDefaultControl = 3200;
constexpr int kFirstSamples = 8;

std::string Bool(bool value) { return value ? "true" : "false"; }
// Bytes of the valid UTF-8 sequence that starts at `at`; 0 when none does (a stray, overlong or surrogate form).
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// A client's bytes (a decoded path, a function name) as a JSON string. Valid UTF-8 goes through as it is; a byte
// that begins no valid sequence stands for the character of its code, as a JSON escape, so the reply is always
// valid JSON text.
std::string JsonText(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string json = "\"";
  size_t run = 0;  // start of the valid bytes not yet written
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceAt(text, at);
    if (length > 0) {
      at += length;
      continue;
    }
    const unsigned stray = static_cast<unsigned char>(text[at]);
    json += EscapeJsonText(std::string_view(text).substr(run, at - run));
    json += "\\u00";
    json += kDigits[stray >> 4];
    json += kDigits[stray & 0xF];
    run = ++at;
  }
  json += EscapeJsonText(std::string_view(text).substr(run));
  return json + '"';
}

void BindWhenNotYet() {
  if (!PiLibrary::IsResolved()) PiLibrary::Resolve();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasHexPrefix(std::string_view value) { return value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'); }

// The digits after "0x" as a 64-bit number; none when they are missing, not hexadecimal or too many.
std::optional<uint64_t> ParseHex64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// "%XX" sequences as the bytes of UTF-8 text; a "%" without two hexadecimal digits stays as it is, "+" stays "+".
std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The p1 to p8 pieces in the order in which they stand; the digit does not set the position.
std::vector<uintptr_t> CallArguments(const std::string& query) {
  std::vector<uintptr_t> arguments;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string_view piece(query.data() + start, end - start);
    start = end + 1;
    const size_t equals = piece.find('=');
    if (equals != 2 || piece.find('=', equals + 1) != std::string_view::npos) continue;
    if (piece[0] != 'p' || piece[1] < '1' || piece[1] > '8') continue;
    const std::string_view value = piece.substr(3);
    uint64_t number = 0;
    if (HasHexPrefix(value)) {
      const std::optional<uint64_t> hex = ParseHex64(value.substr(2));
      if (!hex) throw std::invalid_argument("Bad hexadecimal value for " + std::string(piece.substr(0, 2)));
      number = *hex;
    } else {
      number = static_cast<uint64_t>(ParseDecimalInt64(value).value_or(0));
    }
    arguments.push_back(static_cast<uintptr_t>(static_cast<uint32_t>(number)));  // the low 32 bits
  }
  return arguments;
}

uint64_t MemoryAddress(const QueryParams& params) {
  const std::optional<std::string_view> value = params.Find("addr");
  if (!value) return 0;
  if (HasHexPrefix(*value)) return ParseHex64(value->substr(2)).value_or(0);
  return static_cast<uint64_t>(ParseDecimalInt64(*value).value_or(0));
}

// Example addresses only: where a library keeps these values differs from one installed version to the next.
const char kMemUsage[] =
    "Usage: /pi/mem?addr=0x10001000&len=64\n"
    "Known addresses:\n"
    "  0x10020000  colour-correction object: initialisation flag\n"
    "  0x10020010  colour-correction object: 256-byte instance\n"
    "  0x10021000  base path (wide string)\n"
    "  0x10021400  log path (wide string)";

std::string NumberArray(const std::vector<uint16_t>& samples, size_t count) {
  std::string json = "[";
  for (size_t i = 0; i < count; ++i) json += (i ? "," : "") + std::to_string(samples[i]);
  return json + "]";
}

}  // namespace

void HandlePiStatus(IByteStream& stream) {
  BindWhenNotYet();
  ColorService::SendJson(stream, 200, PiLibrary::StatusJson());
}

void HandlePiResolve(IByteStream& stream) {
  ColorService::SendJson(stream, 200, "{\"resolved\":" + Bool(PiLibrary::Resolve()) + "}");
}

void HandlePiBegin(IByteStream& stream, const std::string& query) {
  BindWhenNotYet();
  const QueryParams params(query);
  const std::optional<std::string_view> given = params.Find("path");
  const std::string path = given ? PercentDecode(*given) : std::string(ComBridge::kServerFolder);
  const int32_t filmColor = params.Int32("filmColor", 1);
  const int32_t resolution = params.Int32("resolution", 2);
  const int32_t filmFormat = params.Int32("filmFormat", 1);
  const int32_t result = PiLibrary::PIBegin(path, filmColor, resolution, filmFormat);
  ColorService::SendJson(stream, 200,
                         "{\"function\":\"PIBegin\",\"path\":" + JsonText(path) + ",\"filmColor\":" +
                             std::to_string(filmColor) + ",\"resolution\":" + std::to_string(resolution) +
                             ",\"filmFormat\":" + std::to_string(filmFormat) + ",\"result\":" +
                             std::to_string(result) + "}");
}

void HandlePiEnd(IByteStream& stream) {
  const int32_t result = PiLibrary::PIEnd();
  ColorService::SendJson(stream, 200, "{\"function\":\"PIEnd\",\"result\":" + std::to_string(result) + "}");
}

void HandlePiCall(IByteStream& stream, const std::string& query) {
  BindWhenNotYet();
  const std::string fn(QueryParams(query).Find("fn").value_or(""));
  const std::vector<uintptr_t> arguments = CallArguments(query);
  if (fn.empty()) {
    ColorService::SendText(stream, 400,
                           "Missing fn= parameter. Usage: /pi/call?fn=PIEnd or "
                           "/pi/call?fn=PIAnselStartNewRoll&p1=1&p2=2");
    return;
  }
  std::string error;
  const int32_t result = PiLibrary::CallByName(fn, arguments, error);
  if (!error.empty()) {
    ColorService::SendJson(stream, 400, "{\"function\":" + JsonText(fn) + ",\"error\":" + JsonText(error) + "}");
    return;
  }
  ColorService::SendJson(stream, 200,
                         "{\"function\":" + JsonText(fn) + ",\"result\":" + std::to_string(result) + ",\"hex\":\"" +
                             HexCode(static_cast<uint32_t>(result)) + "\"}");
}

void HandlePiStartRoll(IByteStream& stream, const std::string& query) {
  BindWhenNotYet();
  const QueryParams params(query);
  const int32_t rollId = params.Int32("rollId", 1);
  const int32_t pathId = params.Int32("pathId", 2);
  const int32_t result = PiLibrary::PIAnselStartNewRoll(rollId, pathId);
  ColorService::SendJson(stream, 200,
                         "{\"function\":\"PIAnselStartNewRoll\",\"rollId\":" + std::to_string(rollId) +
                             ",\"pathId\":" + std::to_string(pathId) + ",\"result\":" + std::to_string(result) + "}");
}

void HandlePiColorCorrect(IByteStream& stream, const std::string& query) {
  const SaveGroupView view = CurrentSaveGroup();
  if (!view.Usable()) return ColorService::SendText(stream, 503, "No scan data ready");
  BindWhenNotYet();
  const QueryParams params(query);
  int32_t left = params.Int32("left", 0);
  int32_t width = params.Int32("width", kDefaultWidth);
  const int32_t control = params.ControlWord("ctrl", kDefaultControl);
  left = std::max(left, 0);
  if (left >= view.StripLength) {
    return ColorService::SendText(
        stream, 400, "left=" + std::to_string(left) + " >= strip length " + std::to_string(view.StripLength));
  }
  if (width <= 0) width = kDefaultWidth;
  width = std::min(width, view.StripLength - left);

  // The block is taken back before the library or the file sees a sample: the vendor never holds it past here.
  const std::optional<ClientMemoryWindow> saved =
      RenderWindowOrReply(stream, view, left, width, control, kClientMemory16Bit);
  if (!saved) return;
  const ClientMemoryHeader& h = saved->Header;
  const int32_t channels = PlanesOf(h, kClientMemory16Bit);
  std::string problem = CheckHeader(*saved, kClientMemory16Bit, width, view.StripHeight);
  if (problem.empty() && (channels < 3 || h.Width < 1 || h.Height < 1)) {
    problem = "Unexpected vendor format for a TIFF: bpp=" + std::to_string(h.BitsPerPixel) + " (" +
              std::to_string(channels) + " planes) " + std::to_string(h.Width) + "x" + std::to_string(h.Height);
  }
  if (!problem.empty()) {
    Log(problem);
    return ColorService::SendText(stream, 500, problem);
  }
  // Host-order samples at an aligned address, whatever header size the vendor chose.
  std::vector<uint16_t> samples = HostSamples(*saved, int64_t{h.Width} * h.Height * channels);
  CreateDiagnosticFolder();

  const size_t first = static_cast<size_t>(std::min<int64_t>(kFirstSamples, int64_t{h.Width} * h.Height));
  const std::vector<uint16_t> pre(samples.begin(), samples.begin() + first);
  const int32_t result =
      PiLibrary::PIColorCorrectColNegPlanarScan(samples.data(), h.Width, h.Height, nullptr, channels);
  const std::string path = DiagnosticFolder() + "pi_colcorrect_L" + std::to_string(left) + ".tif";
  TiffSaver::SaveTiff(path, samples.data(), h.Width, h.Height, true, 3, false, false, 0, std::nullopt);
  ColorService::SendJson(stream, 200,
                         "{\"function\":\"PIColorCorrectColNegPlanarScan\",\"result\":" + std::to_string(result) +
                             ",\"hex\":\"" + HexCode(static_cast<uint32_t>(result)) + "\",\"dimW\":" +
                             std::to_string(h.Width) + ",\"dimH\":" + std::to_string(h.Height) + ",\"channels\":" +
                             std::to_string(channels) + ",\"pre_R_first8\":" + NumberArray(pre, first) +
                             ",\"post_R_first8\":" + NumberArray(samples, first) + ",\"savedTif\":" + JsonText(path) +
                             "}");
}

void HandlePiMem(IByteStream& stream, const std::string& query) {
  const QueryParams params(query);
  const uint64_t address = MemoryAddress(params);
  int32_t length = params.Int32("len", 64);
  if (address == 0) return ColorService::SendText(stream, 400, kMemUsage);
  if (length <= 0) length = 64;
  if (length > 4096) length = 4096;
  const std::string data = PiLibrary::HexDump(static_cast<uintptr_t>(static_cast<uint32_t>(address)), length);
  ColorService::SendJson(stream, 200,
                         "{\"addr\":\"" + PiLibrary::AddressText(address) + "\",\"len\":" + std::to_string(length) +
                             ",\"data\":" + JsonText(data) + "}");
}

}  // namespace ScanServer
