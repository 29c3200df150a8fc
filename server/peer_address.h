// The IPv4 address of the client at the other end of a connection. Routes that change state answer only clients
// on this machine's loopback network; everyone else may only look.
#pragma once

#include <cstdint>
#include <string>

struct PeerAddress {
  uint32_t Ipv4 = 0;  // host byte order: 127.0.0.1 is 0x7F000001
  uint16_t Port = 0;

  // 127.0.0.0/8.
  bool IsLoopback() const { return (Ipv4 >> 24) == 127; }
  // "127.0.0.1:50312"
  std::string ToString() const;

  static PeerAddress Loopback(uint16_t port = 0) { return PeerAddress{0x7F000001u, port}; }
};
