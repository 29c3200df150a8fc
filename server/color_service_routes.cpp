// The colour service's request reader and routes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

#include "server/color_service.h"
#include "server/color_service_internal.h"
#include "server/http_request.h"
#include "server/pi_library.h"
#include "server/printable_text.h"
#include "server/query_params.h"

namespace ColorService {
namespace {

const char kEndpoints[] = "Endpoints: /health, /status, /correct, /ansel/*";

// The bytes the head reader already took from the connection, then the connection itself.
class BodyStream final : public IByteStream {
 public:
  BodyStream(IByteStream& connection, std::string start) : connection_(connection), start_(std::move(start)) {}
  // Serves the saved bytes first and never joins them with connection bytes in one call: with 10
  // bytes saved, Read(buffer, 64) returns 10, and only the next call reaches the connection.
  size_t Read(void* buffer, size_t size) override {
    if (position_ < start_.size()) {
      const size_t n = std::min(size, start_.size() - position_);
      std::memcpy(buffer, start_.data() + position_, n);
      position_ += n;
      return n;
    }
    return connection_.Read(buffer, size);
  }
  // Replies bypass the saved bytes and go straight to the connection.
  void Write(const void* data, size_t size) override { connection_.Write(data, size); }

 private:
  IByteStream& connection_;
  std::string start_;
  size_t position_ = 0;
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// The last Content-Length line of the header block; 0 without one or when its value is not a number.
int32_t ContentLength(const std::string& headerBlock) {
  static const std::string kName = "Content-Length:";
  int32_t length = 0;
  size_t start = 0;
  // The <= test also visits a last line without a line feed; start then becomes size + 1 and ends
  // the loop. With "Content-Length: 5\nContent-Length: 7" the result is 7, and a later line
  // "content-length: x" would reset it to 0.
  while (start <= headerBlock.size()) {
    size_t end = headerBlock.find('\n', start);
    if (end == std::string::npos) end = headerBlock.size();
    const std::string line = Trim(headerBlock.substr(start, end - start));
    if (StartsWithIgnoringCase(line, kName)) length = ParseDecimalInt32(Trim(line.substr(kName.size()))).value_or(0);
    start = end + 1;
  }
  return length;
}

void SendOctets(IByteStream& stream, const std::vector<uint8_t>& body) {
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  stream.Write(header.data(), header.size());
  if (!body.empty()) stream.Write(body.data(), body.size());
}

void SendResult(IByteStream& stream, int32_t result) {
  // Any non-zero library result becomes a 500 carrying the number, for example {"result":7}; 0
  // gives 200 {"result":0}.
  SendJson(stream, result == 0 ? 200 : 500, "{\"result\":" + std::to_string(result) + "}");
}

// A body that ended before its Content-Length is refused: the library is never handed bytes the client did not send.
bool WholeBody(IByteStream& stream, const std::vector<uint8_t>& body, int32_t bodyLength) {
  // ReadBody never returns more than bodyLength bytes, so inequality here always means the stream
  // ended early.
  if (body.size() == static_cast<size_t>(bodyLength)) return true;
  const std::string text = "Body of " + std::to_string(body.size()) + " bytes is shorter than Content-Length: " +
                           std::to_string(bodyLength);
  Log(text);
  SendText(stream, 400, text);
  return false;
}

// The library works on the received bytes in place as 16-bit samples; the same buffer is then sent
// back as the reply.
uint16_t* Samples(std::vector<uint8_t>& body) { return reinterpret_cast<uint16_t*>(body.data()); }

void HandleStatus(IByteStream& stream) {
  SendJson(stream, 200,
           std::string("{\"piReady\":") + (PiReady() ? "true" : "false") + ",\"exports\":" + PiLibrary::StatusJson() +
               "}");
}

void HandleCorrect(IByteStream& stream, const std::string& query, int32_t bodyLength) {
  const int32_t width = GetQueryInt(query, "width", 0);
  const int32_t height = GetQueryInt(query, "height", 0);
  // Channels default to 3 when absent or not a whole number; width and height default to 0, which
  // the next check refuses.
  const int32_t channels = GetQueryInt(query, "channels", 3);
  if (width <= 0 || height <= 0) return SendText(stream, 400, "width and height required");
  if (channels < 1) return SendText(stream, 400, "channels must be 1 or more");
  // In 64 bits: the library must never be handed a buffer smaller than the sizes it is given. Each factor is below
  // 2^31, so width x height fits; a product past even 64 bits is named as such rather than wrapped.
  const int64_t area = int64_t{width} * height;
  // area * channels * 2 would pass the 64-bit maximum exactly when area exceeds max / 2 /
  // channels, so this test comes before the multiplication. Example: 65536 x 65536 x 3 gives
  // 25769803776 bytes, which fits 64 bits but passes 2147483647 and is refused.
  const bool beyond64 = area > std::numeric_limits<int64_t>::max() / 2 / channels;
  const int64_t expected = beyond64 ? 0 : area * channels * 2;
  if (beyond64 || expected > std::numeric_limits<int32_t>::max()) {
    return SendText(stream, 400,
                    "width x height x channels x 2 = " +
                        (beyond64 ? std::string("more than 9223372036854775807") : std::to_string(expected)) +
                        " bytes exceeds 2147483647");
  }
  // The body must match the sizes exactly before any of it is read: width 2, height 2, channels 3
  // needs Content-Length 24, and 25 is refused unread.
  if (expected != bodyLength) {
    return SendText(stream, 400,
                    "Expected " + std::to_string(expected) + " bytes, got Content-Length: " + std::to_string(bodyLength));
  }
  std::vector<uint8_t> body = ReadBody(stream, bodyLength);
  if (!WholeBody(stream, body, bodyLength)) return;
  const int32_t result = PiLibrary::PIColorCorrectColNegPlanarScan(Samples(body), width, height, nullptr, channels);
  if (result != 0) return SendText(stream, 500, "PIColorCorrectColNegPlanarScan returned " + std::to_string(result));
  // On success the reply holds the corrected samples, the same byte count as the request body.
  SendOctets(stream, body);
}

void HandleAnselBalance(IByteStream& stream, const std::string& query, int32_t bodyLength) {
  const int32_t rollId = GetQueryInt(query, "rollId", 0);
  const int32_t sceneId = GetQueryInt(query, "sceneId", 0);
  // A missing or non-numeric Content-Length arrives here as 0 and is refused before any read.
  if (bodyLength <= 0) return SendText(stream, 400, "Body required (planar data)");
  if (bodyLength < kMinimumSceneBytes) {
    return SendText(stream, 400,
                    "Body of " + std::to_string(bodyLength) + " bytes is smaller than the smallest scene (" +
                        std::to_string(kMinimumSceneBytes) + " bytes)");
  }
  std::vector<uint8_t> body = ReadBody(stream, bodyLength);
  if (!WholeBody(stream, body, bodyLength)) return;
  const int32_t result = PiLibrary::PIAnselColorSceneBalancePlanar(rollId, sceneId, body.data());
  if (result != 0) return SendText(stream, 500, "PIAnselColorSceneBalancePlanar returned " + std::to_string(result));
  SendOctets(stream, body);
}

// The routes that reach the library, which PIBegin must have opened.
bool HandleLibraryRoute(IByteStream& stream, const std::string& path, const std::string& query, int32_t bodyLength) {
  // Membership here decides between 404 and the library routes; the final else below sends every
  // listed path not tested earlier to PIAnselEndRoll, so a path added here needs its own branch.
  static const char* const kLibraryRoutes[] = {"/correct",       "/ansel/start-roll", "/ansel/add-scene",
                                               "/ansel/analyze", "/ansel/balance",    "/ansel/end-roll"};
  if (std::none_of(std::begin(kLibraryRoutes), std::end(kLibraryRoutes),
                   [&](const char* route) { return path == route; })) {
    return false;
  }
  // Readiness is checked before any route reads its body or query.
  if (!PiReady()) {
    SendText(stream, 503, "PIBegin not called");
  } else if (path == "/correct") {
    HandleCorrect(stream, query, bodyLength);
  } else if (path == "/ansel/balance") {
    HandleAnselBalance(stream, query, bodyLength);
  } else if (path == "/ansel/start-roll") {
    // pathId defaults to 2 and rollId to 0 when absent or unparsable.
    SendResult(stream, PiLibrary::PIAnselStartNewRoll(GetQueryInt(query, "rollId", 0), GetQueryInt(query, "pathId", 2)));
  } else if (path == "/ansel/add-scene") {
    SendResult(stream, PiLibrary::PIAnselAddScene(GetQueryInt(query, "rollId", 0), GetQueryInt(query, "sceneId", 0)));
  } else if (path == "/ansel/analyze") {
    SendResult(stream, PiLibrary::PIAnselAnalyzeRoll(GetQueryInt(query, "rollId", 0)));
  } else {
    SendResult(stream, PiLibrary::PIAnselEndRoll(GetQueryInt(query, "rollId", 0)));
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ReadBody(IByteStream& stream, int32_t n) {
  // The buffer grows with what arrived, never ahead of it: a Content-Length alone must not make the service hold
  // memory. Doubling keeps the copies few; the body ends at one address before the library sees it.
  constexpr size_t kFirstBlockBytes = 64 * 1024;
  // A negative n counts as 0 and yields an empty body without reading.
  const size_t wanted = static_cast<size_t>(std::max<int32_t>(n, 0));
  std::vector<uint8_t> body;
  size_t offset = 0;
  while (offset < wanted) {
    // The buffer grows only when full: for n = 200000 it becomes 65536, then 131072, then 200000
    // bytes, the last step capped at n.
    if (offset == body.size()) body.resize(std::min(wanted, std::max(kFirstBlockBytes, 2 * body.size())));
    const size_t read = stream.Read(body.data() + offset, body.size() - offset);
    // A read of 0 is the end of the stream; the shorter body is returned, and WholeBody refuses
    // it.
    if (read == 0) break;
    offset += read;
  }
  body.resize(offset);
  return body;
}

// Splits the query on '&'; the <= test visits the last piece, also when the query is empty or ends
// in '&'. A piece with two '=' signs is skipped, names and values are compared without
// percent-decoding, and "width=abc&width=5" yields 5.
int32_t GetQueryInt(const std::string& query, const std::string& name, int32_t defaultValue) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string_view piece(query.data() + start, end - start);
    const size_t equals = piece.find('=');
    if (equals != std::string_view::npos && piece.find('=', equals + 1) == std::string_view::npos &&
        piece.substr(0, equals) == name) {
      if (const std::optional<int32_t> value = ParseDecimalInt32(piece.substr(equals + 1))) return *value;
    }
    start = end + 1;
  }
  return defaultValue;
}

void HandleRequest(IByteStream& connection, const PeerAddress& peer) {
  const RequestHead head = ReadRequestHead(connection);
  if (head.State != RequestHead::Status::Complete) {
    const bool line = head.State == RequestHead::Status::RequestLineTooLong;
    Log(std::string(line ? "Request line" : "Header block") + " too long from " + peer.ToString());
    return SendText(connection, 400, line ? "Bad request: request line too long" : "Bad request: header block too long");
  }
  const std::optional<HttpRequest> request = ParseRequestLine(head.RequestLine);
  if (!request) return SendText(connection, 400, "Bad request");
  const int32_t bodyLength = ContentLength(head.HeaderBlock);
  Log(PrintableText(request->Method) + " " + PrintableText(request->Url) + " (body=" + std::to_string(bodyLength) +
      ")");
  // The peer check follows the log line, so refused requests are logged with their method and URL;
  // no body is read for them.
  if (!peer.IsLoopback()) {
    Log("Refused " + PrintableText(request->Path) + " to " + peer.ToString() + ": not a local client");
    return SendText(connection, 403, "Forbidden: the colour service answers only clients on this machine");
  }
  // Wraps the connection so the body bytes that arrived with the header block are read first.
  BodyStream stream(connection, head.Rest);
  const std::string& path = request->Path;
  // The method is logged but never checked, so any method reaches the same route; /health and
  // /status answer even before PIBegin succeeded.
  if (path == "/health") return SendText(stream, 200, "ok");
  if (path == "/status") return HandleStatus(stream);
  if (HandleLibraryRoute(stream, path, request->Query, bodyLength)) return;
  SendText(stream, 404, kEndpoints);
}

}  // namespace ColorService
