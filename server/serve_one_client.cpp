/*
 * Runs one turn of a server loop: accept a client, give it the time-outs and kClientPace, hand it
 * to handle, log whatever is thrown and close with a drain. The connection is declared outside the
 * try, so a failure inside handle still reaches the drained close below.
 */
#include "server/serve_one_client.h"

#include <chrono>
#include <exception>
#include <thread>

namespace {
constexpr int kAcceptFailurePauseMs = 100;
}  // namespace

void ServeOneClient(TcpListener& listener, int receiveTimeoutMs, int sendTimeoutMs, int drainMs,
                    const std::function<void(TcpConnection&, const PeerAddress&)>& handle,
                    const std::function<void(const std::string&)>& log) {
  TcpConnection connection;
  bool accepted = false;
  try {
    connection = listener.Accept();
    accepted = true;
    connection.SetTimeouts(receiveTimeoutMs, sendTimeoutMs);
    if (const std::string refused = connection.SetPace(kClientPace); !refused.empty()) {
      log("Send buffer of " + connection.Peer().ToString() + " not set: " + refused +
          "; the reply goes out through the system's own buffer");
    }
    handle(connection, connection.Peer());
  } catch (const std::exception& e) {
    log(std::string("Error: ") + e.what());
  } catch (...) {
    log("Error: unknown failure");
  }
  // accepted stays false only when Accept itself threw; the connection is then default and not
  // open, so the close below returns at once.
  if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptFailurePauseMs));
  connection.ShutdownAndClose(drainMs);
}
