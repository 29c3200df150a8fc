#include "tests/server/request_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/console.h"
#include "output/save_host.h"
#include "scanner/com_bridge.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "tests/server/film_type_settings.h"
#include "tests/server/memory_stream.h"
#include "tests/vendor_standin/fake_vendor_server.h"

namespace RequestFuzz {
namespace {

class NullWriter final : public TextWriter {
 public:
  void WriteLine(std::string_view) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
};

[[noreturn]] void Finding(const char* what, const std::string& reply) {
  std::fprintf(stderr, "request fuzz: %s\n--- reply (%zu bytes) ---\n%.2000s\n", what, reply.size(), reply.c_str());
  std::abort();
}

// A small save group on the stand-in, prepared again whenever an input released it, so that the image routes run
// their parameter handling and rendering rather than stopping at "no scan data".
void KeepGroupReady() {
  static FilmTypeSettings settings;
  static FakeVendorServer* vendor = [] {
    SavePipeline::SetSettings(&settings);
    StandinConfig config;
    config.StripLength = 64;
    config.StripHeight = 8;
    return new FakeVendorServer(config);  // lives as long as the process: its context stays connected
  }();
  static std::optional<ComContext> context = vendor->Connect();
  if (!ScanServer::CurrentSaveGroup().Ready) ScanServer::PrepareSaveGroup(context);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void CheckReply(const std::string& reply) {
  if (reply.empty()) return;
  if (reply.rfind("HTTP/1.0 ", 0) != 0 || reply.size() < 13 || !IsDigit(reply[9]) || !IsDigit(reply[10]) ||
      !IsDigit(reply[11]) || reply[12] != ' ') {
    Finding("status line malformed", reply);
  }
  const size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) Finding("header not ended by an empty line", reply);
  const std::string header = reply.substr(0, end + 2);
  if (header.find("\r\nConnection: close\r\n") == std::string::npos) Finding("no Connection: close", reply);
  const size_t length = header.find("\r\nContent-Length: ");
  if (length != std::string::npos) {
    const size_t declared = std::strtoull(header.c_str() + length + 18, nullptr, 10);
    if (declared != reply.size() - end - 4) Finding("Content-Length differs from the body", reply);
  }
}

void SilenceConsole() {
  static const bool quiet = [] {
    Console::SetOut(std::make_shared<NullWriter>());
    return true;
  }();
  (void)quiet;
}

Outcome Run(const uint8_t* data, size_t size) {
  SilenceConsole();
  KeepGroupReady();
  const uint8_t mode = size > 0 ? data[0] : 0;
  MemoryStream stream(size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string());
  if (mode & 2) stream.StaySilent();
  const PeerAddress peer = (mode & 1) ? PeerAddress{0xC0A80105, 1234} : PeerAddress::Loopback(1234);
  Outcome outcome;
  try {
    ScanServer::HandleClient(stream, peer);
  } catch (const std::exception&) {
    outcome.Failed = true;
  }
  outcome.Reply = stream.Output();
  if (!outcome.Failed) CheckReply(outcome.Reply);
  if (outcome.Failed && !outcome.Reply.empty()) {
    // A route may fail after part of its reply was written (a client gone mid-stream); the part must still begin
    // like a reply.
    if (outcome.Reply.rfind("HTTP/1.0 ", 0) != 0) Finding("partial reply malformed", outcome.Reply);
  }
  return outcome;
}

}  // namespace RequestFuzz
