// Classifications on several threads at once, each in its own arena over the one weight store: the same logits,
// bit for bit, as one thread gives, whatever the order in which each thread takes the images.
#include "orientation/classifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "orientation/weight_store.h"
#include "tests/orientation/test_images.h"
#include "tools/orient_weight_generator.h"

namespace {

struct Image {
  int width;
  int height;
  std::vector<uint8_t> rgb;
};

using Logits = std::array<float, 4>;

struct ArenaDeleter {
  void operator()(orient_arena* arena) const { orient_arena_destroy(arena); }
};

bool SameBits(const Logits& a, const Logits& b) { return std::memcmp(a.data(), b.data(), sizeof(Logits)) == 0; }

TEST(ClassifierThreads, FourArenasGiveTheLogitsOfOne) {
  const std::vector<uint16_t> weights = MakeLiveWeights(40);
  ASSERT_EQ(orient_load_weights_buffer(weights.data(), weights.size() * 2), 0);
  const std::vector<Image> images = {{320, 200, SyntheticImage(320, 200, 3)}, {97, 61, NoiseImage(97, 61, 5)}};
  const size_t count = images.size();

  std::vector<Logits> alone(count);
  std::vector<int> aloneClass(count);
  {
    const std::unique_ptr<orient_arena, ArenaDeleter> arena(orient_arena_create());
    ASSERT_NE(arena, nullptr);
    for (size_t i = 0; i < count; ++i) {
      const Image& image = images[i];
      aloneClass[i] = orient_classify(arena.get(), image.rgb.data(), image.width, image.height, alone[i].data());
    }
  }
  // Live weights give distinct scores: identical logits would prove nothing.
  EXPECT_FALSE(SameBits(alone[0], alone[1]));

  constexpr size_t kThreads = 4;
  std::vector<std::vector<Logits>> got(kThreads, std::vector<Logits>(count));
  std::vector<std::vector<int>> gotClass(kThreads, std::vector<int>(count, -1));
  std::vector<std::vector<int>> detected(kThreads, std::vector<int>(count, -1));
  {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::unique_ptr<orient_arena, ArenaDeleter> arena(orient_arena_create());
        if (arena == nullptr) return;
        // Thread t starts at image t: the threads take the images in different orders at the same time.
        for (size_t k = 0; k < count; ++k) {
          const size_t i = (t + k) % count;
          const Image& image = images[i];
          gotClass[t][i] = orient_classify(arena.get(), image.rgb.data(), image.width, image.height, got[t][i].data());
        }
        // And once through orient_detect, in an arena it takes for the call.
        const Image& image = images[t % count];
        detected[t][t % count] = orient_detect(image.rgb.data(), image.width, image.height);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (size_t t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(SameBits(got[t][i], alone[i])) << "thread " << t << ", image " << i;
      EXPECT_EQ(gotClass[t][i], aloneClass[i]) << "thread " << t << ", image " << i;
      if (i == t % count) {
        EXPECT_EQ(detected[t][i], aloneClass[i]) << "thread " << t << ", image " << i;
      }
    }
  }
}

}  // namespace
