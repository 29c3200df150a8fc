#include "base/throw_stack.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <exception>
#include <stdexcept>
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

// catch (...) has no object: the newest throw of the type on this thread, never another thread's newer one.
TEST(ThrowStack, WithoutAnObjectTheNewestThrowOfTheTypeOnThisThread) {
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
