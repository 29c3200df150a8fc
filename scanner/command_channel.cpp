/*
 * Builds the controllers' packets and runs each one through Transfer, the only place that writes a
 * packet and reads its reply under the channel lock. SendCommandWait and PollUntilIdle add the
 * busy-retry rule on top, sleeping between transfers with the lock released. WriteRegister,
 * SetLedLevel and WaitReady build on those. The handle and the two controller addresses are read
 * under the same lock, so SetHandle and SetAddresses take effect from the next transfer.
 */
#include "scanner/command_channel.h"

#include <stdexcept>
#include <string>

#include "base/console.h"
#include "scanner/driver_clock.h"

namespace {

constexpr uint8_t kKindWithPayload = 0x02;
constexpr uint8_t kKindWithoutPayload = 0x04;
constexpr uint8_t kKindShort = 0x01;
constexpr uint8_t kKindPoll = 0x03;
constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusBusy = 1;
constexpr int kMaxAttempts = 50;
constexpr int kMaxPolls = 50;
constexpr uint32_t kPollWaitMs = 100;
constexpr uint32_t kReadyTimeoutMs = 5000;
constexpr uint32_t kReadyRetryMs = 200;
constexpr uint8_t kMainRegisterCommand = 0x82;
constexpr uint8_t kLedLevelRegister = 9;

}  // namespace

CommandChannel::Packet CommandPacket(uint8_t address, uint8_t command, std::span<const uint8_t> payload) {
  if (payload.size() > CommandChannel::kMaxPayload) {
    // 31 is the most that fits: 5 header bytes plus 31 payload bytes fill the 36-byte packet.
    throw std::invalid_argument("Command payload of " + std::to_string(payload.size()) + " bytes, at most 31");
  }
  CommandChannel::Packet packet{};
  if (payload.empty()) {
    packet[0] = kKindWithoutPayload;
    packet[1] = 0x03;
  } else {
    packet[0] = kKindWithPayload;
    // A 3-byte payload gives 6 here, and Transfer writes 6 + 2 = 8 bytes: the five header bytes
    // and the payload.
    packet[1] = static_cast<uint8_t>(payload.size() + 3);
  }
  packet[2] = address;
  packet[3] = static_cast<uint8_t>(payload.size());
  packet[4] = command;
  std::copy(payload.begin(), payload.end(), packet.begin() + 5);
  return packet;
}

CommandChannel::Packet ShortPacket(uint8_t address, uint8_t a, uint8_t b) {
  CommandChannel::Packet packet{};
  packet[0] = kKindShort;
  packet[1] = 0x03;
  packet[2] = address;
  packet[3] = a;
  packet[4] = b;
  return packet;
}

CommandChannel::Packet StatusPollPacket(uint8_t address) {
  CommandChannel::Packet packet{};
  packet[0] = kKindPoll;
  packet[1] = 0x01;
  packet[2] = address;
  return packet;
}

CommandChannel::CommandChannel(IUsbTransport& transport) : transport_(transport) {}

void CommandChannel::SetHandle(void* winUsbHandle) {
  std::lock_guard<std::mutex> hold(transferLock_);
  handle_ = winUsbHandle;
}

void* CommandChannel::Handle() const {
  std::lock_guard<std::mutex> hold(transferLock_);
  return handle_;
}

uint8_t CommandChannel::Picm() const {
  std::lock_guard<std::mutex> hold(transferLock_);
  return picm_;
}

uint8_t CommandChannel::Picl() const {
  std::lock_guard<std::mutex> hold(transferLock_);
  return picl_;
}

void CommandChannel::SetAddresses(uint8_t picm, uint8_t picl) {
  std::lock_guard<std::mutex> hold(transferLock_);
  picm_ = picm;
  picl_ = picl;
}

int32_t CommandChannel::Transfer(const Packet& packet, Reply& reply) {
  // Bytes 0 and 1 plus the count held in byte 1: 5 bytes for a short or payload-free command, 3
  // for a status poll.
  const int32_t length = packet[1] + 2;
  std::lock_guard<std::mutex> hold(transferLock_);
  // A short or failed reply must not leave the previous reply's status to be read as this one's.
  reply.fill(0);
  uint32_t transferred = 0;
  if (transport_.WritePipe(handle_, kCommandPipe, packet.data(), length, transferred) != 0) return -1;
  if (transport_.ReadPipe(handle_, kReplyPipe, reply.data(), static_cast<int32_t>(reply.size()), transferred) != 0) {
    return -1;
  }
  return 0;
}

int32_t CommandChannel::SendCommand(uint8_t address, uint8_t command, std::span<const uint8_t> payload) {
  Reply reply;
  return Transfer(CommandPacket(address, command, payload), reply);
}

int32_t CommandChannel::SendCommandReply(uint8_t address, uint8_t command, std::span<const uint8_t> payload,
                                         Reply& reply) {
  return Transfer(CommandPacket(address, command, payload), reply);
}

int32_t CommandChannel::SendShort(uint8_t address, uint8_t a, uint8_t b, Reply& reply) {
  return Transfer(ShortPacket(address, a, b), reply);
}

int32_t CommandChannel::SendCommandWait(uint8_t address, uint8_t command, std::span<const uint8_t> payload) {
  const Packet packet = CommandPacket(address, command, payload);
  Reply reply;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (Transfer(packet, reply) != 0) return -1;
    const uint8_t status = reply[3];
    // A done status counts only when the kind is idle or echoes the packet's own kind; any other
    // kind gives -1 even with status 0.
    if (status == kStatusDone) return reply[0] == kIdleKind || reply[0] == packet[0] ? 0 : -1;
    if (status != kStatusBusy) return -1;
    // In the worst case there are 50 attempts, each followed by up to 50 polls 100 ms apart, so
    // about 250 s pass before -1.
    PollUntilIdle(address);  // its verdict does not matter: the packet is sent again either way
  }
  return -1;
}

bool CommandChannel::PollUntilIdle(uint8_t address) {
  const Packet packet = StatusPollPacket(address);
  Reply reply;
  for (int poll = 0; poll < kMaxPolls; ++poll) {
    if (Transfer(packet, reply) != 0) return false;
    // Both must hold; a done status under another kind keeps polling.
    if (reply[0] == kIdleKind && reply[3] == kStatusDone) return true;
    DriverClock::SleepMs(kPollWaitMs);
  }
  return false;
}

int32_t CommandChannel::WriteRegister(uint8_t command, uint8_t index, uint16_t value) {
  // Little-endian: 0x1234 goes out as index, 0x34, 0x12.
  const uint8_t payload[3] = {index, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  // Picm() takes and drops the lock before the transfers take it again; std::mutex is not
  // recursive.
  return SendCommandWait(Picm(), command, payload);
}

void CommandChannel::SetLedLevel(uint16_t level) {
  try {
    WriteRegister(kMainRegisterCommand, kLedLevelRegister, level);
  } catch (const std::exception& error) {
    Console::WriteLine(std::string("[LED] Warning: ") + error.what());
  } catch (...) {
    Console::WriteLine("[LED] Warning: unknown error");
  }
}

bool CommandChannel::WaitReady() {
  const uint64_t deadline = DriverClock::NowMs() + kReadyTimeoutMs;
  bool picmReady = false;
  bool piclReady = false;
  Reply reply;
  while (true) {
    // Each controller is queried only until its first done answer; the second query overwrites the
    // shared reply.
    if (!picmReady) picmReady = SendCommandReply(Picm(), kStatusQuery, {}, reply) == 0 && reply[3] == kStatusDone;
    if (!piclReady) piclReady = SendCommandReply(Picl(), kStatusQuery, {}, reply) == 0 && reply[3] == kStatusDone;
    if (picmReady && piclReady) return true;
    // Checked only after a round of queries, so both controllers are asked at least once; with
    // retries 200 ms apart, that is about 25 rounds in 5000 ms.
    if (DriverClock::NowMs() >= deadline) return false;
    DriverClock::SleepMs(kReadyRetryMs);
  }
}
