// The packet protocol of the scanner's two controllers: every command goes to the bulk OUT pipe 0x01 in a 36-byte
// packet and is answered by a 64-byte reply from the bulk IN pipe 0x81 (byte 0 the reply kind, byte 3 the status:
// 0 done, 1 busy, anything else an error; kind 7 with status 0 means idle). One channel per driver. Commands come
// from several threads (connection, warm-up, UI, drain heartbeat, eject): each transfer (write and reply) holds
// the channel's lock, so a reply is always read by the thread that sent its command; waits between transfers
// never hold it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "scanner/usb_transport.h"

class CommandChannel {
 public:
  static constexpr uint8_t kCommandPipe = 0x01;
  static constexpr uint8_t kReplyPipe = 0x81;
  static constexpr size_t kPacketBytes = 36;
  static constexpr size_t kReplyBytes = 64;
  static constexpr size_t kMaxPayload = 31;
  static constexpr uint8_t kUsbController = 0x10;
  static constexpr uint8_t kStatusQuery = 0x02;
  static constexpr uint8_t kIdleKind = 7;
  static constexpr uint8_t kDefaultPicm = 0x24;
  static constexpr uint8_t kDefaultPicl = 0x20;

  using Packet = std::array<uint8_t, kPacketBytes>;
  using Reply = std::array<uint8_t, kReplyBytes>;

  explicit CommandChannel(IUsbTransport& transport);

  // The WinUSB interface handle the transfers use; zero makes every transfer fail.
  void SetHandle(void* winUsbHandle);
  void* Handle() const;
  uint8_t Picm() const;
  uint8_t Picl() const;
  void SetAddresses(uint8_t picm, uint8_t picl);

  // Writes the packet's first (byte 1 + 2) bytes, then reads the 64-byte reply into `reply`: 0, or -1 when either
  // transfer fails.
  int32_t Transfer(const Packet& packet, Reply& reply);
  // One transfer; the reply is not looked at. A payload over 31 bytes throws std::invalid_argument.
  int32_t SendCommand(uint8_t address, uint8_t command, std::span<const uint8_t> payload = {});
  int32_t SendCommandReply(uint8_t address, uint8_t command, std::span<const uint8_t> payload, Reply& reply);
  int32_t SendShort(uint8_t address, uint8_t a, uint8_t b, Reply& reply);
  // Resends while the controller answers busy (polling it idle in between), at most 50 attempts: 0 when it
  // answered done, -1 otherwise.
  int32_t SendCommandWait(uint8_t address, uint8_t command, std::span<const uint8_t> payload = {});
  // Status polls 100 ms apart, at most 50: true when the controller reported idle.
  bool PollUntilIdle(uint8_t address);
  // Register write to the main controller: [index, value low, value high], with the busy rule.
  int32_t WriteRegister(uint8_t command, uint8_t index, uint16_t value);
  // Register 9 of the main controller; never throws (a failure is logged as "[LED] Warning: ").
  void SetLedLevel(uint16_t level);
  // True when both controllers answered a status query with status 0 within 5000 ms.
  bool WaitReady();

 private:
  IUsbTransport& transport_;
  // Held for one write and its reply, never across waits.
  mutable std::mutex transferLock_;
  void* handle_ = nullptr;
  uint8_t picm_ = kDefaultPicm;
  uint8_t picl_ = kDefaultPicl;
};

// Packet builders. A command with payload is 0x02, payload length + 3, address, payload length, command, payload;
// without payload 0x04, 0x03, address, 0x00, command. The rest of the 36 bytes is zero.
CommandChannel::Packet CommandPacket(uint8_t address, uint8_t command, std::span<const uint8_t> payload);
CommandChannel::Packet ShortPacket(uint8_t address, uint8_t a, uint8_t b);
CommandChannel::Packet StatusPollPacket(uint8_t address);
