// Requests per second on "/info" with 32 concurrent loopback clients, each making its requests one after another
// over fresh connections, against the server's single serving thread. Every request must get its whole reply:
// none may be lost. Printed for information with a floor of 200 requests per second.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "output/save_host.h"
#include "scanner/com_bridge.h"
#include "server/scan_server.h"
#include "server/scan_server_internal.h"
#include "tests/server/film_type_settings.h"
#include "tests/vendor_standin/fake_vendor_server.h"

int main(int argc, char** argv) {
  const bool smoke = Bench::IsSmoke(argc, argv);
  const int clients = 32, perClient = smoke ? 10 : 100;
  Bench::QuietConsole quiet;
  FilmTypeSettings settings;
  // The settings object lives on this stack, so it is cleared again after the server thread has
  // finished.
  SavePipeline::SetSettings(&settings);
  FakeVendorServer vendor;
  std::optional<ComContext> context = vendor.Connect();
  ScanServer::PrepareSaveGroup(context);

  // Clients connect to listener.Port() rather than to a fixed port.
  TcpListener listener = ScanServer::OpenListener(0);
  const int total = clients * perClient;
  std::thread server([&] {
    // Exactly one connection is accepted and served per request, one after another, so the rate
    // measures the single serving thread.
    for (int i = 0; i < total; ++i) ScanServer::AcceptAndServe(listener);
  });
  std::atomic<int> complete{0}, lost{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      const std::string request = "GET /info HTTP/1.0\r\n\r\n";
      for (int r = 0; r < perClient; ++r) {
        try {
          // HTTP/1.0 and a fresh connection per request mean the reply ends only when the server
          // closes, so the client reads until Read returns 0.
          TcpConnection client = TcpConnection::Connect(TcpListener::kLoopbackAddress, listener.Port(), 30000);
          client.Write(request.data(), request.size());
          std::string reply;
          char buffer[4096];
          size_t n;
          while ((n = client.Read(buffer, sizeof buffer)) > 0) reply.append(buffer, n);
          // A truncated reply fails the final '}' test even when its status line and ready flag
          // arrived.
          const bool whole = reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 &&
                             reply.find("\"ready\":true") != std::string::npos && reply.back() == '}';
          (whole ? complete : lost)++;
        } catch (const std::exception&) {
          // A failed connect, write or read counts as lost instead of ending the client thread.
          lost++;
        }
      }
    });
  }
  // The clock stops once every client has finished, before the server thread is joined.
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  server.join();
  ComBridge::Shutdown(context);
  SavePipeline::SetSettings(nullptr);
  const double perSecond = complete / seconds;
  std::printf("/info with %d concurrent clients: %d requests in %.3f s, %.0f per second, %d lost\n", clients,
              complete.load(), seconds, perSecond, lost.load());
  // Dividing by 200 against a target of 1.0 makes 200 requests per second the floor: 800 per
  // second reports 4.0.
  Bench::Report("/info requests per second (x 1/200)", perSecond / 200, 1.0, seconds, total / 200.0);
  // The exit code is 0 only when no request was lost and all of them completed.
  return lost == 0 && complete == total ? 0 : 1;
}
