/*
 * Checks that CallbackList runs its callbacks in the order they were added, passes the sender and
 * value through, and runs a callback once for each time it was added. A callback added during a
 * Raise, whether from inside a callback or from another thread, first runs at a later Raise. The
 * threaded test checks that every Raise sees each adder's callbacks as an unbroken prefix that
 * never shrinks.
 */
#include "scanner/callback_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Sender {
  int id = 7;
};

using List = CallbackList<Sender, int>;

TEST(CallbackList, RaisesInSubscriptionOrderWithDuplicatesAndTheSender) {
  List list;
  std::vector<std::string> calls;
  // The same callback object is added twice, so it runs at both positions: with id 7 and value 1
  // it records "a8" each time.
  const List::Callback a = [&](Sender& s, const int& v) { calls.push_back("a" + std::to_string(s.id + v)); };
  list.Add(a);
  list.Add([&](Sender&, const int& v) { calls.push_back("b" + std::to_string(v)); });
  list.Add(a);
  Sender sender;
  list.Raise(sender, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a8", "b1", "a8"}));
}

TEST(CallbackList, SubscribingFromACallbackTakesEffectAtTheNextRaise) {
  List list;
  int inner = 0;
  // The outer callback adds an inner one on every raise. After the first raise the count is 2 and
  // inner is still 0; the second raise runs that inner callback once and adds another.
  list.Add([&](Sender&, const int&) { list.Add([&](Sender&, const int&) { ++inner; }); });
  Sender sender;
  list.Raise(sender, 0);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(list.Count(), 2u);
  list.Raise(sender, 0);
  EXPECT_EQ(inner, 1);
}

TEST(CallbackList, AddingWhileAnotherThreadRaisesAlwaysShowsAWholeSnapshot) {
  // Every callback appends its (adder, index) to the raise's trace. A raise must see, for each adder, its
  // subscriptions 0..k-1 in order, and k never shrinks from one raise to the next.
  using Trace = std::vector<std::pair<int, int>>;
  CallbackList<Sender, Trace*> list;
  constexpr int kAdders = 4, kPerAdder = 300;
  std::atomic<bool> done{false};
  std::atomic<bool> ok{true};
  std::atomic<int> raises{0};
  std::thread raiser([&] {
    Sender sender;
    // lastSeen holds each adder's callback count from the previous raise, so growth can be
    // compared across raises.
    std::vector<int> lastSeen(kAdders, 0);
    while (!done.load()) {
      Trace trace;
      list.Raise(sender, &trace);
      std::vector<int> next(kAdders, 0);
      // next[adder] counts that adder's callbacks run so far in this raise. Each index must equal
      // the count before it increments, so any gap or reordering within one adder fails.
      for (const auto& [adder, index] : trace) {
        if (index != next[adder]++) ok.store(false);
      }
      // An adder's count may not fall below its count at the previous raise, because callbacks are
      // only ever added.
      for (int t = 0; t < kAdders; ++t) {
        if (next[t] < lastSeen[t]) ok.store(false);
      }
      lastSeen = next;
      ++raises;
    }
  });
  std::vector<std::thread> adders;
  for (int t = 0; t < kAdders; ++t) {
    adders.emplace_back([&list, t] {
      for (int i = 0; i < kPerAdder; ++i) {
        list.Add([t, i](Sender&, Trace* const& trace) { trace->emplace_back(t, i); });
      }
    });
  }
  for (auto& adder : adders) adder.join();
  done.store(true);
  raiser.join();
  EXPECT_TRUE(ok.load());
  EXPECT_GT(raises.load(), 0);
  Trace trace;
  Sender sender;
  list.Raise(sender, &trace);
  // Once all adders have joined, one last raise must run all 4 × 300 = 1200 callbacks.
  EXPECT_EQ(trace.size(), static_cast<size_t>(kAdders * kPerAdder));
}

}  // namespace
