#include "base/thumb_swap_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr int kBytes = ThumbSwapChain::kBytes;

bool AllBytes(const uint8_t* image, uint8_t value) {
  return std::all_of(image, image + kBytes, [value](uint8_t b) { return b == value; });
}

void Fill(ThumbSwapChain& chain, uint8_t value) {
  std::memset(chain.GetBackBuffer(), value, kBytes);
  chain.Publish();
}

TEST(ThumbSwapChain, NewChainShowsTheWhiteBlank) {
  ThumbSwapChain chain;
  const uint8_t* blank = chain.Acquire();
  EXPECT_TRUE(AllBytes(blank, 0xFF));
  EXPECT_EQ(chain.Acquire(), blank);
}

TEST(ThumbSwapChain, BuffersAlternateAndTheFrontIsNeverTheBackBuffer) {
  ThumbSwapChain chain;
  uint8_t* first = chain.GetBackBuffer();  // B
  std::memset(first, 1, kBytes);
  chain.Publish();
  const uint8_t* shown = chain.Acquire();
  EXPECT_EQ(shown, first);
  EXPECT_EQ(chain.Acquire(), first);  // no new image: the same front again

  uint8_t* second = chain.GetBackBuffer();  // A
  EXPECT_NE(second, first);
  EXPECT_TRUE(AllBytes(second, 0));  // A and B start zero-filled
  std::memset(second, 2, kBytes);
  chain.Publish();
  EXPECT_TRUE(AllBytes(shown, 1));  // writing the back buffer left the front alone
  EXPECT_EQ(chain.Acquire(), second);
  EXPECT_EQ(chain.GetBackBuffer(), first);
}

TEST(ThumbSwapChain, PublishingTwiceBeforeAnAcquireShowsTheNewest) {
  ThumbSwapChain chain;
  Fill(chain, 1);
  const uint8_t* front = chain.Acquire();
  Fill(chain, 2);
  Fill(chain, 3);
  const uint8_t* newest = chain.Acquire();
  EXPECT_NE(newest, front);
  EXPECT_TRUE(AllBytes(newest, 3));
}

TEST(ThumbSwapChain, ResetDiscardsAnUnacquiredImage) {
  ThumbSwapChain chain;
  Fill(chain, 1);
  chain.Acquire();
  Fill(chain, 2);
  EXPECT_TRUE(AllBytes(chain.Reset(), 0xFF));
  EXPECT_TRUE(AllBytes(chain.Acquire(), 0xFF));
  Fill(chain, 4);
  EXPECT_TRUE(AllBytes(chain.Acquire(), 4));
}

// A producer that asks for its back buffer takes an unacquired image back; the consumer keeps what it shows.
TEST(ThumbSwapChain, AnImageBeingRewrittenIsNotHandedOut) {
  ThumbSwapChain chain;
  Fill(chain, 1);
  const uint8_t* shown = chain.Acquire();
  Fill(chain, 2);
  uint8_t* rewriting = chain.GetBackBuffer();
  EXPECT_EQ(chain.Acquire(), shown);
  std::memset(rewriting, 3, kBytes);
  chain.Publish();
  EXPECT_TRUE(AllBytes(chain.Acquire(), 3));
}

// One producer and one consumer at full speed: every image the consumer gets is whole (its sequence number in
// the first four bytes, a fill derived from it in the rest) and images never go back in time. Every tenth image
// the producer waits until the consumer has shown it, so the two threads keep overlapping however they are
// scheduled. Under ThreadSanitizer this also shows that the hand-over is free of data races.
TEST(ThumbSwapChain, ProducerAndConsumerNeverSeeATornImage) {
  ThumbSwapChain chain;
  constexpr uint32_t kImages = 3000;
  auto fillOf = [](uint32_t sequence) { return static_cast<uint8_t>(sequence % 251 + 1); };
  std::atomic<uint32_t> shown{0};
  std::thread producer([&] {
    for (uint32_t sequence = 1; sequence <= kImages; ++sequence) {
      uint8_t* back = chain.GetBackBuffer();
      std::memcpy(back, &sequence, sizeof sequence);
      std::memset(back + sizeof sequence, fillOf(sequence), kBytes - sizeof sequence);
      chain.Publish();
      if (sequence % 10 == 0) {
        while (shown.load() < sequence) std::this_thread::yield();
      }
    }
  });
  int torn = 0;
  int backwards = 0;
  int distinct = 0;
  uint32_t last = 0;
  while (last < kImages) {
    const uint8_t* image = chain.Acquire();
    if (image[0] == 0xFF && image[1] == 0xFF) continue;  // the blank: nothing published yet
    uint32_t sequence = 0;
    std::memcpy(&sequence, image, sizeof sequence);
    if (!std::all_of(image + sizeof sequence, image + kBytes, [&](uint8_t b) { return b == fillOf(sequence); })) {
      ++torn;
    }
    if (sequence < last) ++backwards;
    if (sequence != last) ++distinct;
    last = sequence;
    shown.store(last);
  }
  producer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_GE(distinct, static_cast<int>(kImages / 10));
}

}  // namespace
