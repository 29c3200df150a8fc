// One save of a strip window into lent memory, against the stand-in's save group: the order of the exchange, the
// block always taken back, the header read as written and refused when it does not fit, and two threads whose
// windows never mix.
#include "scanner/client_memory_save.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scanner/com_bridge.h"
#include "tests/support/console_capture.h"
#include "tests/vendor_standin/standin_test.h"

namespace {

using TestSupport::ConsoleCapture;

class ClientMemorySave : public StandinTest {
 protected:
  // Keeps only journal calls with Slot above 2, giving the save group's method names in call
  // order.
  std::vector<std::string> SaveGroupCalls() const {
    std::vector<std::string> methods;
    for (const StandinCall& call : vendor_.Journal().Calls()) {
      if (call.Slot > 2) methods.push_back(call.Method);
    }
    return methods;
  }

  // Captures console output for the whole of each test.
  ConsoleCapture capture_;
};

TEST_F(ClientMemorySave, RendersTheFramedWindowAndTakesTheBlockBack) {
  // A 7000 by 30 strip; the window takes columns 3000 to 5499 of all 30 rows.
  vendor_.Config().StripLength = 7000;
  vendor_.Config().StripHeight = 30;
  vendor_.Config().HeaderSize = 1024;
  Connect();
  const ClientMemoryWindow window = SaveWindowToClientMemory(context_, 3000, 2500, 30, 0xC80, kClientMemory16Bit);
  ASSERT_EQ(window.Step, ClientMemoryStep::Saved);
  EXPECT_EQ(window.Result, 0);
  // The 16-bit format lends 8 bytes for each of the 30 × 2500 pixels plus 65552 bytes.
  EXPECT_EQ(window.BlockSize(), int64_t{30} * 2500 * 8 + 65552);
  EXPECT_EQ(window.Header.HeaderSize, 1024);
  EXPECT_EQ(window.Header.Width, 2500);
  EXPECT_EQ(window.Header.Height, 30);
  EXPECT_EQ(window.Header.BitsPerPixel, 48);
  ASSERT_TRUE(window.Holds(3, 2));
  for (int plane = 0; plane < 3; ++plane) {
    // Two corners and one interior pixel of every plane are compared with StandinSample at the
    // strip column 3000 + x.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{2499, 29}, std::pair{1234, 17}}) {
      EXPECT_EQ(window.Sample16(plane, x, y), StandinSample(3000 + x, y, plane)) << plane << " " << x << " " << y;
    }
  }
  EXPECT_EQ(SaveGroupCalls(), (std::vector<std::string>{"PutPictureFramingUserInfo", "ClientMemoryBufferAdd",
                                                        "SaveToClientMemory", "ClientMemoryBufferClear"}));
  const StandinCall framing = vendor_.Journal().CallsOf("PutPictureFramingUserInfo").at(0);
  // The framing ends at column 5499 (3000 + 2500 − 1) and row 29.
  EXPECT_EQ(framing.Args, (std::vector<int64_t>{0, 3000, 0, 5499, 29}));
  const StandinCall save = vendor_.Journal().CallsOf("SaveToClientMemory").at(0);
  EXPECT_EQ(save.Args, (std::vector<int64_t>{0, 0xC80, 2500, 30, 0, 2, 0, 0}));
  // The lent address and size must match the window's own block, so the server wrote into memory
  // the window returns.
  EXPECT_TRUE(save.Lent);
  EXPECT_EQ(save.LentAddress, reinterpret_cast<uintptr_t>(window.Block()));
  EXPECT_EQ(save.LentSize, window.BlockSize());
}

TEST_F(ClientMemorySave, TheEightBitFormatLendsFourBytesAPixel) {
  Connect();
  const ClientMemoryWindow window = SaveWindowToClientMemory(context_, 0, 100, 40, 0x1234, kClientMemory8Bit);
  ASSERT_EQ(window.Step, ClientMemoryStep::Saved);
  // The 8-bit format lends 4 bytes per pixel instead of 8.
  EXPECT_EQ(window.BlockSize(), int64_t{40} * 100 * 4 + 65552);
  EXPECT_EQ(window.Header.BitsPerPixel, 24);
  ASSERT_TRUE(window.Holds(3, 1));
  EXPECT_EQ(window.Row(2, 39, 1)[99], StandinSample(99, 39, 2) >> 6);
}

// method fails with 0x80004321; step is where the save must stop, and calls lists the save-group
// calls expected up to then.
struct Refusal {
  const char* name;
  const char* method;
  ClientMemoryStep step;
  std::vector<std::string> calls;
};

class ClientMemorySaveRefused : public ClientMemorySave, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ClientMemorySaveRefused, StopsThereAndNeverLeavesTheBlockLent) {
  vendor_.Config().Failures.push_back({GetParam().method, 1, static_cast<int32_t>(0x80004321)});
  Connect();
  const ClientMemoryWindow window = SaveWindowToClientMemory(context_, 0, 100, 40, 0xC80, kClientMemory16Bit);
  EXPECT_EQ(window.Step, GetParam().step);
  EXPECT_EQ(static_cast<uint32_t>(window.Result), 0x80004321u);
  EXPECT_FALSE(window.Holds(3, 2));
  // A failed framing never lends, so no ClientMemoryBufferClear follows. Once lending was tried,
  // ClientMemoryBufferClear always follows, even after a failed render.
  EXPECT_EQ(SaveGroupCalls(), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, ClientMemorySaveRefused,
    ::testing::Values(
        Refusal{"Framing", "PutPictureFramingUserInfo", ClientMemoryStep::Framing, {"PutPictureFramingUserInfo"}},
        Refusal{"Lending", "ClientMemoryBufferAdd", ClientMemoryStep::Lending,
                {"PutPictureFramingUserInfo", "ClientMemoryBufferAdd", "ClientMemoryBufferClear"}},
        Refusal{"Rendering", "SaveToClientMemory", ClientMemoryStep::Rendering,
                {"PutPictureFramingUserInfo", "ClientMemoryBufferAdd", "SaveToClientMemory",
                 "ClientMemoryBufferClear"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientMemorySave, ABlockPastTheLargestSignedSizeIsNeverLent) {
  Connect();
  // 100000 × 3000 × 8 bytes is 2.4 × 10^9, above 2147483647, so the save stops after framing with
  // −1 and lends nothing.
  const ClientMemoryWindow window = SaveWindowToClientMemory(context_, 0, 100000, 3000, 0xC80, kClientMemory16Bit);
  EXPECT_EQ(window.Step, ClientMemoryStep::Size);
  EXPECT_EQ(window.Result, -1);
  EXPECT_EQ(SaveGroupCalls(), std::vector<std::string>{"PutPictureFramingUserInfo"});
}

TEST_F(ClientMemorySave, WithoutAConnectionTheFramingStepFailsWithMinusOne) {
  // With no context, the framing step itself reports −1.
  const ClientMemoryWindow window = SaveWindowToClientMemory(std::nullopt, 0, 100, 40, 0xC80, kClientMemory16Bit);
  EXPECT_EQ(window.Step, ClientMemoryStep::Framing);
  EXPECT_EQ(window.Result, -1);
}

// lie selects which header field the server writes too large; planes is the plane count Holds is
// asked for.
struct LyingHeader {
  const char* name;
  StandinLie lie;
  int planes;
};

class ClientMemorySaveLies : public ClientMemorySave, public ::testing::WithParamInterface<LyingHeader> {};

TEST_P(ClientMemorySaveLies, AHeaderThatDoesNotFitTheBlockHoldsNothing) {
  vendor_.Config().Lie = GetParam().lie;
  Connect();
  const ClientMemoryWindow window = SaveWindowToClientMemory(context_, 0, 100, 40, 0xC80, kClientMemory16Bit);
  ASSERT_EQ(window.Step, ClientMemoryStep::Saved);
  EXPECT_FALSE(window.Holds(GetParam().planes, 2));
}

INSTANTIATE_TEST_SUITE_P(Lies, ClientMemorySaveLies,
                         ::testing::Values(LyingHeader{"Width", StandinLie::WidthBeyond, 3},
                                           LyingHeader{"Height", StandinLie::HeightBeyond, 3},
                                           LyingHeader{"HeightWithTheInfraredPlane", StandinLie::HeightBeyond, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClientMemoryHeaderFit, IsJudgedInSixtyFourBits) {
  // Holds only reads the header and the block size; a window made by hand stands for what a vendor might write.
  struct Case {
    ClientMemoryHeader header;
    int planes;
    bool holds;
  };
  ConsoleCapture capture;
  FakeVendorServer vendor;
  vendor.Config().StripLength = 100;
  vendor.Config().StripHeight = 10;
  const std::optional<ComContext> context = vendor.Connect();
  ClientMemoryWindow window = SaveWindowToClientMemory(context, 0, 100, 10, 0xC80, kClientMemory16Bit);
  ComBridge::Shutdown(context);
  ASSERT_EQ(window.Step, ClientMemoryStep::Saved);
  // 73536 below is this size minus the 16-byte minimum header, so 12256 pixels × 3 planes × 2
  // bytes end exactly at the last byte.
  const int64_t size = window.BlockSize();  // 10 x 100 x 8 + 65552 = 73552
  const Case cases[] = {
      {{16, 100, 10, 48}, 3, true},
      {{15, 100, 10, 48}, 3, false},                                  // header shorter than its own four fields
      {{static_cast<int32_t>(size), 0, 0, 48}, 3, true},              // nothing to read, ends at the block's end
      {{static_cast<int32_t>(size) + 1, 0, 0, 48}, 3, false},
      {{16, -1, 10, 48}, 3, false},
      {{16, 2147483647, 2147483647, 48}, 3, false},                   // the product alone passes 2^62
      {{16, 73536 / 6, 1, 48}, 3, true},                              // exactly to the last byte
      {{16, 73536 / 6 + 1, 1, 48}, 3, false},
  };
  for (const Case& c : cases) {
    // Only the header changes between cases; the block and its size stay those of the real save.
    window.Header = c.header;
    EXPECT_EQ(window.Holds(c.planes, 2), c.holds)
        << c.header.HeaderSize << " " << c.header.Width << "x" << c.header.Height;
  }
}

TEST_F(ClientMemorySave, TwoThreadsNeverMixTheirWindows) {
  vendor_.Config().StripLength = 4000;
  vendor_.Config().StripHeight = 8;
  Connect();
  // Each thread saves 40 windows from its own left edge and checks one corner in plane 0 and one
  // in plane 1. A window filled with the other thread's framing would show the wrong columns.
  const auto worker = [&](int32_t left, bool& allRight) {
    allRight = true;
    for (int round = 0; round < 40; ++round) {
      const ClientMemoryWindow window = SaveWindowToClientMemory(context_, left, 50, 8, 0xC80, kClientMemory16Bit);
      allRight = allRight && window.Holds(3, 2) && window.Sample16(0, 0, 0) == StandinSample(left, 0, 0) &&
                 window.Sample16(1, 49, 7) == StandinSample(left + 49, 7, 1);
    }
  };
  bool first = false, second = false;
  std::thread a(worker, 0, std::ref(first));
  std::thread b(worker, 2000, std::ref(second));
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // Every exchange is whole: framing, lending, rendering and taking back, never interleaved.
  const std::vector<std::string> calls = SaveGroupCalls();
  // Two threads × 40 rounds × 4 calls make 320, checked in groups of four.
  ASSERT_EQ(calls.size(), 80u * 4);
  for (size_t i = 0; i < calls.size(); i += 4) {
    EXPECT_EQ(std::vector<std::string>(calls.begin() + i, calls.begin() + i + 4),
              (std::vector<std::string>{"PutPictureFramingUserInfo", "ClientMemoryBufferAdd", "SaveToClientMemory",
                                        "ClientMemoryBufferClear"}));
  }
}

}  // namespace
