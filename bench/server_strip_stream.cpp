// "/strip" end to end over loopback: a client reads the whole archive of a stand-in save group (four 3000-column
// tiles of 2000 rows, 144 MB) through the real route, against a plain socket copy of the same number of bytes
// written in 64 KiB pieces. The stand-in renders each tile sample by sample, which a real vendor server does at
// its own pace; the route's own share is the end-to-end time less that rendering, measured separately. Target:
// the route's share at least half as fast as the plain copy.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "output/save_host.h"
#include "scanner/client_memory_save.h"
#include "scanner/com_bridge.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "tests/server/film_type_settings.h"
#include "tests/vendor_standin/fake_vendor_server.h"

namespace {

// Reads until the server closes; the number of bytes read.
int64_t Drain(TcpConnection& client) {
  std::vector<char> buffer(1 << 20);
  int64_t total = 0;
  size_t n;
  while ((n = client.Read(buffer.data(), buffer.size())) > 0) total += static_cast<int64_t>(n);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int repeats = smoke ? 1 : 5;
  StandinConfig config;
  config.StripLength = smoke ? 6000 : 12000;
  config.StripHeight = smoke ? 400 : 2000;
  // A cheap sample function keeps the stand-in's own share small; the values still differ per sample.
  config.Sample = [](int32_t column, int32_t row, int32_t plane) {
    return static_cast<uint16_t>((column + row * 3 + plane * 5) & 0x3FFF);
  };
  Bench::QuietConsole quiet;
  FilmTypeSettings settings;
  SavePipeline::SetSettings(&settings);
  FakeVendorServer vendor(config);
  std::optional<ComContext> context = vendor.Connect();
  ScanServer::PrepareSaveGroup(context);

  TcpListener listener = ScanServer::OpenListener(0);
  int64_t archiveBytes = 0;
  const double strip = Bench::BestSeconds(repeats, nullptr, [&] {
    std::thread server([&] { ScanServer::AcceptAndServe(listener); });
    TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, listener.Port(), 60000);
    const std::string request = "GET /strip HTTP/1.0\r\n\r\n";
    client.Write(request.data(), request.size());
    archiveBytes = Drain(client);
    client.Close();
    server.join();
  });

  // The stand-in's rendering of the same tiles, without the route.
  const double rendering = Bench::BestSeconds(repeats, nullptr, [&] {
    for (int32_t left = 0; left < config.StripLength; left += 3000) {
      SaveWindowToClientMemory(context, left, std::min(3000, config.StripLength - left), config.StripHeight, 0xC80, 0);
    }
  });

  // A plain copy of as many bytes over a loopback socket, in the route's 64 KiB writes.
  std::vector<uint8_t> payload(65536, 0x5A);
  const double plain = Bench::BestSeconds(repeats, nullptr, [&] {
    std::thread writer([&] {
      TcpConnection sink = listener.Accept();
      for (int64_t sent = 0; sent < archiveBytes; sent += static_cast<int64_t>(payload.size())) {
        sink.Write(payload.data(), static_cast<size_t>(std::min<int64_t>(payload.size(), archiveBytes - sent)));
      }
      sink.ShutdownAndClose(100);
    });
    TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, listener.Port(), 60000);
    Drain(client);
    writer.join();
  });

  ComBridge::Shutdown(context);
  SavePipeline::SetSettings(nullptr);
  std::printf("/strip of %dx%d: %lld bytes; end to end %.4f s, the stand-in's rendering %.4f s, plain copy %.4f s\n",
              config.StripLength, config.StripHeight, static_cast<long long>(archiveBytes), strip, rendering, plain);
  Bench::Report("/strip end to end vs plain socket copy", plain / strip, 0.5, strip, plain);
  Bench::Report("/strip without the stand-in's rendering vs plain socket copy", plain / (strip - rendering), 0.5,
                strip - rendering, plain);
  return archiveBytes > 0 ? 0 : 1;
}
