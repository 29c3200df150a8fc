// The colour service's reply writers, which the scan server uses for all of its text and JSON replies too. Each
// writes one complete HTTP/1.0 reply: the header in one write, then the body in one write; neither flushes nor
// closes the stream. Texts are UTF-8; Content-Length counts bytes.
#pragma once

#include <string>

#include "server/byte_stream.h"

namespace ColorService {

// Content-Type text/plain; reason phrases "OK", "Bad Request", "Not Found", "Internal Server Error",
// "Service Unavailable" for 200, 400, 404, 500, 503, and "Error" for any other status.
void SendText(IByteStream& stream, int status, const std::string& text);
// Content-Type application/json; reason "OK" for 200 and "Error" for every other status. The JSON is sent as given.
void SendJson(IByteStream& stream, int status, const std::string& json);

}  // namespace ColorService
