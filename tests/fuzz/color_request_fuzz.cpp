// The colour service's request reader and routes on arbitrary bytes, against the stand-in imaging library. The
// first byte chooses the client (bit 0 a remote peer, bit 1 one that stays silent after its bytes). A reply is one
// well-formed HTTP/1.0 reply or nothing; a body is never allocated ahead of the bytes that came (the run's memory
// limit catches one that is).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "scanner/com_bridge.h"
#include "server/color_service.h"
#include "server/color_service_internal.h"
#include "server/pi_library.h"
#include "tests/server/memory_stream.h"
#include "tests/server/request_fuzz.h"
#include "tests/vendor_standin/fake_pi_library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakePiLibrary* library = [] {
    RequestFuzz::SilenceConsole();
    return new FakePiLibrary();  // lives as long as the process: the binding keeps pointing into it
  }();
  (void)library;
  // A fresh library state for every input, so that its journal does not grow over the run.
  StandinPi::Reset();
  PiLibrary::Resolve();
  PiLibrary::PIBegin(std::string(ComBridge::kServerFolder), 1, 2, 1);
  ColorService::SetPiReady(true);

  const uint8_t mode = size > 0 ? data[0] : 0;
  MemoryStream stream(size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string());
  if (mode & 2) stream.StaySilent();
  const PeerAddress peer = (mode & 1) ? PeerAddress{0xC0A80105, 1234} : PeerAddress::Loopback(1234);
  try {
    ColorService::HandleRequest(stream, peer);
    RequestFuzz::CheckReply(stream.Output());
  } catch (const std::exception&) {
    // A read that met the silent client's end: the connection ends without a reply.
    if (!stream.Output().empty()) RequestFuzz::CheckReply(stream.Output());
  }
  return 0;
}
