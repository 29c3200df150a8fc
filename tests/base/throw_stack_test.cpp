#include "base/throw_stack.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/code_frames.h"

namespace {

using TestSupport::Within;

// Known code: each throwing function holds nothing but its throw; the empty asm after each call keeps it a call
// (no tail call, nothing folded), so the caller's frame is there too.
__attribute__((noinline)) void ThrowOuter() { throw std::runtime_error("outer"); }
__attribute__((noinline)) void ThrowInner() { throw std::runtime_error("inner"); }
__attribute__((noinline)) void ThrowNumber() { throw 7; }
__attribute__((noinline)) void ThrowOtherNumber() { throw 8; }
__attribute__((noinline)) void ThrowOutOfRange() { throw std::out_of_range("ours"); }

// The C++ runtime throws std::out_of_range itself (natively from inside the shared C++ library).
__attribute__((noinline)) void CallsTheRuntimesThrow(const std::string& text) {
  static_cast<void>(text.at(text.size()));
  asm volatile("");
}

__attribute__((noinline)) void CallsThrowOuter() {
  ThrowOuter();
  asm volatile("");
}

std::vector<StackFrame> StackOf(const std::exception& caught) {
  return ThrowStack(dynamic_cast<const void*>(&caught), &typeid(caught));
}

TEST(ThrowStack, StartsWithTheFunctionThatThrewThenItsCaller) {
  std::vector<StackFrame> frames;
  try {
    CallsThrowOuter();
  } catch (const std::exception& error) {
    frames = StackOf(error);
  }
  ASSERT_GE(frames.size(), 3u);
  EXPECT_TRUE(Within(frames[0], reinterpret_cast<const void*>(&ThrowOuter)));
  EXPECT_TRUE(Within(frames[1], reinterpret_cast<const void*>(&CallsThrowOuter)));
}

// A destructor run by the unwinding of one exception throws and catches another of the same type: each lookup
// finds its own throw, and the outer exception keeps its frames after the inner one's newer throw.
std::vector<StackFrame> g_innerFrames;

struct CatchesInItsDestructor {
  ~CatchesInItsDestructor() {
    try {
      ThrowInner();
    } catch (const std::exception& error) {
      g_innerFrames = StackOf(error);
    }
  }
};

__attribute__((noinline)) void ThrowOuterPastADestructor() {
  CatchesInItsDestructor guard;
  ThrowOuter();
  asm volatile("");
}

TEST(ThrowStack, AThrowCaughtInADestructorDuringUnwindingLeavesTheOuterExceptionItsFrames) {
  g_innerFrames.clear();
  std::vector<StackFrame> frames;
  try {
    ThrowOuterPastADestructor();
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "outer");
    frames = StackOf(error);
  }
  ASSERT_FALSE(g_innerFrames.empty());
  EXPECT_TRUE(Within(g_innerFrames[0], reinterpret_cast<const void*>(&ThrowInner)));
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(Within(frames[0], reinterpret_cast<const void*>(&ThrowOuter)));
  EXPECT_TRUE(Within(frames[1], reinterpret_cast<const void*>(&ThrowOuterPastADestructor)));
}

// catch (...) has no object: the exception being handled on this thread, never another thread's newer throw.
TEST(ThrowStack, WithoutAnObjectTheExceptionBeingHandledOnThisThread) {
  std::vector<StackFrame> frames;
  std::vector<StackFrame> otherThreads;
  try {
    ThrowNumber();
  } catch (...) {
    std::thread([&] {
      try {
        ThrowOtherNumber();
      } catch (...) {
        otherThreads = ThrowStack(nullptr, abi::__cxa_current_exception_type());
      }
    }).join();
    frames = ThrowStack(nullptr, abi::__cxa_current_exception_type());
  }
  ASSERT_FALSE(otherThreads.empty());
  EXPECT_TRUE(Within(otherThreads[0], reinterpret_cast<const void*>(&ThrowOtherNumber)));
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(Within(frames[0], reinterpret_cast<const void*>(&ThrowNumber)));
}

// catch (...) of an exception that was never thrown by a throw expression, while an earlier throw of its type on
// this thread is recorded (one freed, one still being handled further out): no frames, not the earlier throws'.
// The outer handler's lookup still finds its own throw afterwards.
TEST(ThrowStack, WithoutAnObjectAnUnrecordedExceptionHasNoFramesAfterRecordedThrowsOfItsType) {
  try {
    ThrowOtherNumber();
  } catch (...) {
  }
  std::vector<StackFrame> inner{StackFrame{}};
  std::vector<StackFrame> outer;
  try {
    ThrowNumber();
  } catch (...) {
    try {
      std::rethrow_exception(std::make_exception_ptr(9));
    } catch (...) {
      inner = ThrowStack(nullptr, abi::__cxa_current_exception_type());
    }
    outer = ThrowStack(nullptr, abi::__cxa_current_exception_type());
  }
  EXPECT_TRUE(inner.empty()) << FrameText(inner[0]);
  ASSERT_FALSE(outer.empty());
  EXPECT_TRUE(Within(outer[0], reinterpret_cast<const void*>(&ThrowNumber)));
}

// Outside any handler there is no exception to look up.
TEST(ThrowStack, WithoutAnObjectOutsideAHandlerNoFrames) {
  try {
    ThrowNumber();
  } catch (...) {
  }
  EXPECT_TRUE(ThrowStack(nullptr, &typeid(int)).empty());
}

// g++ defines the macro, clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string TextOf(const std::vector<StackFrame>& frames) {
  std::string text;
  for (const StackFrame& frame : frames) text += "\n  " + FrameText(frame);
  return text;
}

// An exception that the C++ runtime throws itself lands where a recorded exception of its type was just freed (the
// usual place for it; the loop waits for that where the allocator does not give it at once). Its lookup never
// gives the freed exception's frames: it gives its own throw's (every throw through the runtime's entry is
// recorded, the shared C++ library's own too), reaching the caller of the runtime function that threw.
TEST(ThrowStack, AnExceptionThrownInsideTheRuntimeNeverHasTheFramesOfAFreedOneAtItsAddress) {
  const std::string empty;
  bool sameAddress = false;
  for (int attempt = 0; attempt < 1000 && !sameAddress; ++attempt) {
    const void* freed = nullptr;
    std::vector<StackFrame> freedFrames;
    try {
      ThrowOutOfRange();
    } catch (const std::out_of_range& error) {
      freed = dynamic_cast<const void*>(&error);
      freedFrames = StackOf(error);
    }
    ASSERT_FALSE(freedFrames.empty());
    ASSERT_TRUE(Within(freedFrames[0], reinterpret_cast<const void*>(&ThrowOutOfRange)));
    std::vector<StackFrame> frames;
    try {
      CallsTheRuntimesThrow(empty);
    } catch (const std::out_of_range& error) {
      sameAddress = dynamic_cast<const void*>(&error) == freed;
      frames = StackOf(error);
    }
    ASSERT_NE(TextOf(frames), TextOf(freedFrames)) << "attempt " << attempt << ": the freed exception's frames";
    bool reachesTheCaller = false;
    for (const StackFrame& frame : frames) {
      reachesTheCaller = reachesTheCaller || Within(frame, reinterpret_cast<const void*>(&CallsTheRuntimesThrow));
    }
    ASSERT_TRUE(reachesTheCaller) << "attempt " << attempt << ": "
                                  << FrameText(FrameOf(reinterpret_cast<const void*>(&CallsTheRuntimesThrow)))
                                  << " not among:" << TextOf(frames);
  }
  // AddressSanitizer holds freed memory back from reuse for a while; elsewhere the second exception takes the
  // first one's place, which is the case this test is about.
  if (!kAddressSanitizer) {
    EXPECT_TRUE(sameAddress);
  }
}

// Threads throwing at once share the records: a lookup finds its own thread's throw or nothing (its record taken
// over by the others' throws in the meantime), never a torn mix or another thread's frames.
TEST(ThrowStack, ThreadsThrowingAtOnceEachFindTheirOwnThrows) {
  constexpr int kThreads = 4;
  constexpr int kThrows = 500;
  int found[kThreads] = {};
  int wrong[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &found, &wrong] {
      void (*const thrower)() = t % 2 == 0 ? ThrowOuter : ThrowInner;
      for (int i = 0; i < kThrows; ++i) {
        try {
          thrower();
        } catch (const std::exception& error) {
          const std::vector<StackFrame> frames = StackOf(error);
          if (frames.empty()) continue;
          ++found[t];
          if (!Within(frames[0], reinterpret_cast<const void*>(thrower))) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_GT(found[t], 0) << "thread " << t;
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
  }
}

// A rethrow raises the same object without a new throw: it keeps the frames of the first throw, also on another
// thread than the thrower's.
TEST(ThrowStack, ARethrownExceptionKeepsTheFramesOfItsThrowOnAnyThread) {
  std::exception_ptr held;
  std::thread([&] {
    try {
      CallsThrowOuter();
    } catch (...) {
      held = std::current_exception();
    }
  }).join();
  std::vector<StackFrame> frames;
  try {
    std::rethrow_exception(held);
  } catch (const std::exception& error) {
    frames = StackOf(error);
  }
  ASSERT_GE(frames.size(), 2u);
  EXPECT_TRUE(Within(frames[0], reinterpret_cast<const void*>(&ThrowOuter)));
  EXPECT_TRUE(Within(frames[1], reinterpret_cast<const void*>(&CallsThrowOuter)));
}

// An exception made without a throw expression and then raised was never recorded, even where it lives at the
// address of an exception of its type thrown and freed just before (the usual place for it).
TEST(ThrowStack, AnExceptionRaisedWithoutAThrowHasNoFrames) {
  try {
    ThrowOuter();
  } catch (const std::exception&) {
  }
  std::vector<StackFrame> frames{StackFrame{}};
  try {
    std::rethrow_exception(std::make_exception_ptr(std::runtime_error("made")));
  } catch (const std::exception& error) {
    frames = StackOf(error);
  }
  EXPECT_TRUE(frames.empty());
}

}  // namespace
