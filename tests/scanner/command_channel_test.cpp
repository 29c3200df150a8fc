/*
 * Tests CommandChannel against a simulated scanner. Each test opens the rig's transport for
 * pid_f135 and gives the interface handle to the channel. It then clears the scanner's journal,
 * sends through the channel, and compares the scanner's packet log with the expected packets,
 * written as space-separated hex bytes. Parameterised cases fix the byte layout of each packet
 * form and which replies count as done. Other tests cover busy controllers and their retry limit,
 * failed transfers, waiting for readiness, a throwing transport and threads sharing one channel.
 * Tests that would wait long swap in a ManualClock through ClockScope.
 */
#include "scanner/command_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/scanner/sim/sim_rig.h"

namespace {

using sim::JournalEntry;

// A running scanner with the default controllers (PICM 0x24, PICL 0x20) and an open channel on it.
class Channel : public ::testing::Test {
 protected:
  // The scale goes to the rig; every fixture here keeps 1000.0 except ChannelRealTime, which
  // passes 1.0 and is described as real time.
  explicit Channel(double scale = 1000.0) : rig_(sim::Options{}, scale) {}
  void SetUp() override {
    std::string path;
    handles_ = rig_.transport.OpenPid("pid_f135", path);
    ASSERT_TRUE(handles_.Opened());
    channel_.SetHandle(handles_.Interface);
    // Cleared after the open, so the open's own traffic never appears in PacketLog and each test
    // sees only the packets it caused.
    rig_.scanner.ClearJournal();
  }
  // Counts exact matches in the log, for tests that check how often a packet was sent rather than
  // the order.
  size_t Count(const std::string& packet) const {
    const std::vector<std::string> log = rig_.scanner.PacketLog();
    return static_cast<size_t>(std::count(log.begin(), log.end(), packet));
  }

  sim::SimRig rig_;
  UsbHandles handles_;
  // Declared after rig_, so it is built from rig_.transport only once the rig exists.
  CommandChannel channel_{rig_.transport};
};

struct PacketCase {
  const char* name;
  std::function<void(CommandChannel&)> send;
  const char* written;
};

class PacketForms : public Channel, public ::testing::WithParamInterface<PacketCase> {};

// In the cases below, the second byte counts the bytes after it. For example, "02 06 20 03 91 10
// 00 01" has six bytes after 06: the controller 0x20, the payload length 3, the command 0x91 and
// three payload bytes. Unused bytes of the 36-byte packet never reach the log.
TEST_P(PacketForms, OnlyTheFilledBytesOfThe36AreWritten) {
  GetParam().send(channel_);
  EXPECT_EQ(rig_.scanner.PacketLog(), std::vector<std::string>{GetParam().written});
}

// Twelve bytes, so the RegisterBlock packet's count byte is 3 + 12 = 0x0F.
const std::vector<uint8_t> kRegisterBlock = {0x16, 0x01, 0xE4, 0x05, 0x74, 0x04, 0x00, 0x00, 0x4A, 0x02, 0x42, 0x07};

INSTANTIATE_TEST_SUITE_P(
    Kinds, PacketForms,
    ::testing::Values(
        PacketCase{"CommandWithoutPayload", [](CommandChannel& c) { c.SendCommand(0x20, 0x8A); }, "04 03 20 00 8A"},
        PacketCase{"CommandWithPayload",
                   [](CommandChannel& c) { c.SendCommand(0x20, 0x91, std::vector<uint8_t>{0x10, 0x00, 0x01}); },
                   "02 06 20 03 91 10 00 01"},
        PacketCase{"RegisterBlock", [](CommandChannel& c) { c.SendCommandWait(0x20, 0x82, kRegisterBlock); },
                   "02 0F 20 0C 82 16 01 E4 05 74 04 00 00 4A 02 42 07"},
        PacketCase{"RegisterWrite", [](CommandChannel& c) { c.WriteRegister(0x82, 9, 0x0295); },
                   "02 06 24 03 82 09 95 02"},
        PacketCase{"LedLevel", [](CommandChannel& c) { c.SetLedLevel(0x0017); }, "02 06 24 03 82 09 17 00"},
        PacketCase{"ShortPacket",
                   [](CommandChannel& c) {
                     CommandChannel::Reply reply;
                     c.SendShort(0x10, 0x02, 0x03, reply);
                   },
                   "01 03 10 02 03"},
        PacketCase{"StatusPoll", [](CommandChannel& c) { c.PollUntilIdle(0x24); }, "03 01 24"}),
    [](const auto& info) { return std::string(info.param.name); });

// Five bytes come before the payload, so 31 payload bytes make exactly 36. That logs as 36
// two-digit bytes with 35 spaces, 107 characters. A 32-byte payload would need 37 bytes and throws
// before anything is written.
TEST_F(Channel, APayloadOf31BytesFillsThePacketAnd32IsRefused) {
  EXPECT_EQ(channel_.SendCommand(0x20, 0x55, std::vector<uint8_t>(31, 0xAB)), 0);
  const std::vector<std::string> log = rig_.scanner.PacketLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].size(), 36u * 3 - 1);  // all 36 bytes
  EXPECT_THROW(channel_.SendCommand(0x20, 0x55, std::vector<uint8_t>(32, 0xAB)), std::invalid_argument);
  EXPECT_EQ(rig_.scanner.PacketLog().size(), 1u);  // nothing sent
}

// The log shows the command refused once, three status polls on 0x24, then the identical bytes
// sent again, and the call returns 0.
TEST_F(Channel, ABusyControllerIsPolledIdleAndTheSamePacketSentAgain) {
  rig_.scanner.SetBusy(0x24, 3);
  EXPECT_EQ(channel_.SendCommandWait(0x24, 0xA2), 0);
  EXPECT_EQ(rig_.scanner.PacketLog(),
            (std::vector<std::string>{"04 03 24 00 A2", "03 01 24", "03 01 24", "03 01 24", "04 03 24 00 A2"}));
}

// Status 1 on every reply never lets the controller go idle. Each of the 50 sends is followed by
// 50 polls, giving 2500 polls in all, then -1. The manual clock keeps those waits from taking real
// time.
TEST_F(Channel, AControllerBusyForeverGetsFiftyAttemptsAndNoMore) {
  sim::ManualClock manual;
  sim::ClockScope fast(manual);
  rig_.scanner.SetReplyStatus(0x24, 1);
  EXPECT_EQ(channel_.SendCommandWait(0x24, 0xA2), -1);
  EXPECT_EQ(Count("04 03 24 00 A2"), 50u);
  EXPECT_EQ(Count("03 01 24"), 50u * 50u);
}

struct ReplyCase {
  const char* name;
  // nullopt for kind or status leaves the simulated scanner's default reply in place.
  std::optional<uint8_t> kind;
  std::optional<uint8_t> status;
  int32_t result;
};

class ReplyRules : public Channel, public ::testing::WithParamInterface<ReplyCase> {};

// The packet sent carries a payload and so starts with 0x02. A reply of kind 0x02 succeeds, 0x05
// fails, and status 2 fails. None of these failures resends, since the log holds one packet.
TEST_P(ReplyRules, DoneNeedsKind7OrTheSentKind) {
  rig_.scanner.SetReplyKind(0x20, GetParam().kind);
  rig_.scanner.SetReplyStatus(0x20, GetParam().status);
  EXPECT_EQ(channel_.SendCommandWait(0x20, 0x80, std::vector<uint8_t>{0x03}), GetParam().result);
  EXPECT_EQ(rig_.scanner.PacketLog().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyRules,
                         ::testing::Values(ReplyCase{"Idle", std::nullopt, std::nullopt, 0},
                                           ReplyCase{"SameKindAsSent", 0x02, std::nullopt, 0},
                                           ReplyCase{"OtherKind", 0x05, std::nullopt, -1},
                                           ReplyCase{"ErrorStatus", std::nullopt, 2, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Three failure sources in turn. Lost replies fail both the waiting send and the idle poll.
// Failing writes fail a plain send. A null handle fails even after writes work again.
TEST_F(Channel, FailedTransfersAreFailures) {
  rig_.scanner.SetRepliesLost(true);
  EXPECT_EQ(channel_.SendCommandWait(0x20, 0x8A), -1);
  EXPECT_FALSE(channel_.PollUntilIdle(0x20));
  rig_.scanner.SetRepliesLost(false);
  rig_.scanner.SetCommandWritesFail(true);
  EXPECT_EQ(channel_.SendCommand(0x20, 0x8A), -1);
  channel_.SetHandle(nullptr);
  rig_.scanner.SetCommandWritesFail(false);
  EXPECT_EQ(channel_.SendCommand(0x20, 0x8A), -1);
}

// When ready, each controller is asked once, 0x24 before 0x20. If 0x20 keeps answering status 2,
// WaitReady gives up after 5000 to 5400 ms of manual time, having asked 0x24 only once.
TEST_F(Channel, WaitReadyNeedsBothControllersWithinFiveSeconds) {
  sim::ManualClock manual;
  sim::ClockScope fast(manual);
  EXPECT_TRUE(channel_.WaitReady());
  EXPECT_EQ(rig_.scanner.PacketLog(), (std::vector<std::string>{"04 03 24 00 02", "04 03 20 00 02"}));

  rig_.scanner.ClearJournal();
  rig_.scanner.SetReplyStatus(0x20, 2);
  const uint64_t start = manual.NowMs();
  EXPECT_FALSE(channel_.WaitReady());
  EXPECT_GE(manual.NowMs() - start, 5000u);
  EXPECT_LT(manual.NowMs() - start, 5400u);
  EXPECT_EQ(Count("04 03 24 00 02"), 1u);  // asked once, ready
  EXPECT_GT(Count("04 03 20 00 02"), 20u);
}

// Every pipe write throws, to check that callers catch exceptions.
class ThrowingTransport final : public sim::SimTransport {
 public:
  using SimTransport::SimTransport;
  int32_t WritePipe(void*, uint8_t, const uint8_t*, int32_t, uint32_t&) override {
    throw std::runtime_error("cable pulled");
  }
};

// The captured warning line shows SetLedLevel caught the exception and logged its message.
TEST_F(Channel, SetLedLevelNeverThrows) {
  ThrowingTransport throwing(rig_.scanner);
  CommandChannel channel(throwing);
  EXPECT_NO_THROW(channel.SetLedLevel(0x0313));
  EXPECT_TRUE(rig_.capture.Contains("[LED] Warning: cable pulled"));
}

// Real time: a command held up by a busy controller polls with 100 ms waits; the lock is held per transfer, so
// another thread's commands go through meanwhile, and every thread reads the reply to its own command.
class ChannelRealTime : public Channel {
 protected:
  ChannelRealTime() : Channel(1.0) {}
};

// One thread polls a busy 0x24 while four threads send 200 commands each (0x60 to 0x63) to 0x20.
// sentWhileSlow above zero shows that the fast commands went through while the slow one was still
// waiting.
TEST_F(ChannelRealTime, TransfersInterleaveButRepliesNeverCross) {
  rig_.scanner.SetBusy(0x24, 6);  // about half a second of polling
  std::atomic<bool> slowDone{false};
  std::thread slow([&] {
    EXPECT_EQ(channel_.SendCommandWait(0x24, 0xA2), 0);
    slowDone = true;
  });
  std::atomic<int> crossed{0};
  std::atomic<int> sentWhileSlow{0};
  std::vector<std::thread> fast;
  for (uint8_t command = 0x60; command < 0x64; ++command) {
    fast.emplace_back([&, command] {
      for (int i = 0; i < 200; ++i) {
        CommandChannel::Reply reply;
        channel_.SendCommandReply(0x20, command, {}, reply);
        // The test takes reply bytes 4 and 5 to echo the controller and command being answered, so
        // a mismatch means a reply went to the wrong thread.
        if (reply[4] != 0x20 || reply[5] != command) ++crossed;
        if (!slowDone) ++sentWhileSlow;
      }
    });
  }
  for (std::thread& t : fast) t.join();
  slow.join();
  EXPECT_EQ(crossed.load(), 0);
  EXPECT_GT(sentWhileSlow.load(), 0);
}

}  // namespace
