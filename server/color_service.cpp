/*
 * Formats and writes the HTTP/1.0 replies of both servers. Each public writer picks a reason
 * phrase and a content type and hands them to one private sender, which builds the status line and
 * headers around the body's byte count.
 */
#include "server/color_service.h"

namespace ColorService {
namespace {

const char* TextReason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

void Send(IByteStream& stream, int status, const char* reason, const char* contentType, const std::string& body) {
  const std::string header = "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  stream.Write(header.data(), header.size());
  stream.Write(body.data(), body.size());
}

}  // namespace

void SendText(IByteStream& stream, int status, const std::string& text) {
  Send(stream, status, TextReason(status), "text/plain", text);
}

void SendJson(IByteStream& stream, int status, const std::string& json) {
  // No reason table is used here, so a 404 JSON reply says "Error" where a 404 text reply says
  // "Not Found".
  Send(stream, status, status == 200 ? "OK" : "Error", "application/json", json);
}

}  // namespace ColorService
