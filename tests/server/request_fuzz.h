// One fuzz input through the scan server's request handling, shared by the libFuzzer target (built with clang)
// and the bounded mutation test that runs in every build. The first byte chooses the client: bit 0 a remote peer,
// bit 1 a client that stays silent after its bytes; the rest is what the client sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace RequestFuzz {

struct Outcome {
  std::string Reply;    // every byte the server wrote
  bool Failed = false;  // the request ended with an error (logged by the listener, no reply added)
};

// Runs the input; aborts the process (a finding) when the reply is not one well-formed HTTP/1.0 reply or nothing.
Outcome Run(const uint8_t* data, size_t size);

// Aborts the process (a finding) unless the reply is empty or one well-formed HTTP/1.0 reply: status line, headers
// with "Connection: close", the empty line, and as many body bytes as a Content-Length header says.
void CheckReply(const std::string& reply);
// Sends every later console line nowhere: a fuzz run logs millions of requests.
void SilenceConsole();

}  // namespace RequestFuzz
