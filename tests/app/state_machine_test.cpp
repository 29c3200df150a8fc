/*
 * Exercises StateMachine<St, Tr>, a hierarchical machine configured per state with Permit, Ignore,
 * SubstateOf and entry and exit actions. The EngineTest fixture records every action and both
 * hooks as strings in log; tests fire triggers and compare the recorded sequence, and Take returns
 * the log and empties it so setup triggers do not show up in the result. Further tests cover
 * CanFire, triggers fired from inside an action, which are queued until the running one ends,
 * exceptions from actions, configuration errors and calls from a second thread.
 */
#include "app/state_machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Top and Other are plain states; Sub1 and Sub2 sit inside Top, Deep inside Sub1.
enum class St { Idle, Top, Sub1, Sub2, Deep, Other };
// Nowhere has a row in no state and drives the unhandled-trigger case.
enum class Tr { Go, Down, Across, Deeper, Up, Out, Back, Quiet, Nowhere };

// Indexes by enumerator value, so names must list the states in the order St declares them.
const char* Name(St s) {
  static const char* const names[] = {"Idle", "Top", "Sub1", "Sub2", "Deep", "Other"};
  return names[static_cast<int>(s)];
}

using Machine = StateMachine<St, Tr>;

// A machine whose every action appends to `log`.
class EngineTest : public ::testing::Test {
 protected:
  // Every state first gets logging entry and exit actions; the transition rows are then added to
  // the same per-state configuration.
  EngineTest() : machine(St::Idle) {
    for (const St s : {St::Idle, St::Top, St::Sub1, St::Sub2, St::Deep, St::Other}) {
      machine.Configure(s)
          .OnEntry([this, s] { log.push_back(std::string("enter ") + Name(s)); })
          .OnExit([this, s] { log.push_back(std::string("exit ") + Name(s)); });
    }
    machine.Configure(St::Idle).Permit(Tr::Go, St::Top).Permit(Tr::Deeper, St::Deep);
    // Top ignores Quiet while Sub2 permits it, so the pair shows a substate's own row winning over
    // its superstate's ignore.
    machine.Configure(St::Top).Permit(Tr::Down, St::Sub1).Permit(Tr::Out, St::Other).Ignore(Tr::Quiet);
    machine.Configure(St::Sub1).SubstateOf(St::Top).Permit(Tr::Across, St::Sub2).Permit(Tr::Up, St::Top)
        .Permit(Tr::Deeper, St::Deep);
    machine.Configure(St::Sub2).SubstateOf(St::Top).Permit(Tr::Up, St::Top).Permit(Tr::Quiet, St::Sub1);
    // Deep sits two levels down (Deep in Sub1 in Top) and Idle reaches it directly, so entering
    // and leaving it crosses every ancestor.
    machine.Configure(St::Deep).SubstateOf(St::Sub1).Permit(Tr::Back, St::Idle);
    machine.Configure(St::Other).Permit(Tr::Back, St::Idle);
    machine.OnTransitioned([this](const Machine::Transition& t) {
      log.push_back(std::string("hook ") + Name(t.source) + ">" + Name(t.destination));
    });
    // With this hook set, an unhandled trigger is logged instead of throwing, as the Unhandled
    // case expects.
    machine.OnUnhandledTrigger([this](St s, Tr) { log.push_back(std::string("unhandled in ") + Name(s)); });
  }
  // std::exchange hands back the log and leaves it empty.
  std::vector<std::string> Take() { return std::exchange(log, {}); }

  Machine machine;
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// setup is fired first and its log thrown away; only trigger's actions are compared with actions.
struct PathCase {
  const char* name;
  std::vector<Tr> setup;
  Tr trigger;
  St destination;
  Log actions;
};
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class EngineHierarchy : public EngineTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(EngineHierarchy, RunsExitHookEntryInOrder) {
  const PathCase& c = GetParam();
  for (const Tr t : c.setup) machine.Fire(t);
  Take();
  machine.Fire(c.trigger);
  EXPECT_EQ(machine.State(), c.destination);
  EXPECT_EQ(Take(), c.actions);
}

// The cases fix the order: exits innermost first, then the hook, then entries outermost first;
// moving within a superstate neither exits nor re-enters it, so Sub1 to Top runs no Top entry and
// Top to Sub1 no Top exit.
INSTANTIATE_TEST_SUITE_P(
    Paths, EngineHierarchy,
    ::testing::Values(
        PathCase{"PlainStates", {}, Tr::Go, St::Top, {"exit Idle", "hook Idle>Top", "enter Top"}},
        PathCase{"IntoSubstateKeepsSuperstate", {Tr::Go}, Tr::Down, St::Sub1, {"hook Top>Sub1", "enter Sub1"}},
        PathCase{"BackToSuperstateRunsNoSuperstateEntry",
                 {Tr::Go, Tr::Down},
                 Tr::Up,
                 St::Top,
                 {"exit Sub1", "hook Sub1>Top"}},
        PathCase{"BetweenSiblings",
                 {Tr::Go, Tr::Down},
                 Tr::Across,
                 St::Sub2,
                 {"exit Sub1", "hook Sub1>Sub2", "enter Sub2"}},
        PathCase{"SuperstateRowFromSubstate",
                 {Tr::Go, Tr::Down},
                 Tr::Out,
                 St::Other,
                 {"exit Sub1", "exit Top", "hook Sub1>Other", "enter Other"}},
        PathCase{"SubstateRowWinsOverIgnoredSuperstateRow",
                 {Tr::Go, Tr::Down, Tr::Across},
                 Tr::Quiet,
                 St::Sub1,
                 {"exit Sub2", "hook Sub2>Sub1", "enter Sub1"}},
        PathCase{"IgnoredRunsNothing", {Tr::Go, Tr::Down}, Tr::Quiet, St::Sub1, {}},
        PathCase{"EnteringADeepStateEntersItsAncestors",
                 {},
                 Tr::Deeper,
                 St::Deep,
                 {"exit Idle", "hook Idle>Deep", "enter Top", "enter Sub1", "enter Deep"}},
        PathCase{"LeavingADeepStateLeavesItsAncestors",
                 {Tr::Deeper},
                 Tr::Back,
                 St::Idle,
                 {"exit Deep", "exit Sub1", "exit Top", "hook Deep>Idle", "enter Idle"}},
        PathCase{"Unhandled", {Tr::Go}, Tr::Nowhere, St::Top, {"unhandled in Top"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Asking sees the current state's own rows, inherited rows and inherited ignores, and must run no
// action or hook.
TEST_F(EngineTest, CanFireSeesOwnSuperstateAndIgnoredRows) {
  machine.Fire(Tr::Go);
  machine.Fire(Tr::Down);
  Take();
  EXPECT_TRUE(machine.CanFire(Tr::Across));   // own row
  EXPECT_TRUE(machine.CanFire(Tr::Out));      // superstate's row
  EXPECT_TRUE(machine.CanFire(Tr::Quiet));    // superstate's ignored row
  EXPECT_FALSE(machine.CanFire(Tr::Back));
  EXPECT_FALSE(machine.CanFire(Tr::Nowhere));
  EXPECT_TRUE(Take().empty());  // asking runs nothing
}

// Fire inside an entry action does not transition at once: the state is still Top when the action
// ends, and Down runs only once entering Top is complete.
TEST_F(EngineTest, TriggerFiredFromAnEntryActionRunsAfterIt) {
  machine.Configure(St::Top).OnEntry([this] {
    machine.Fire(Tr::Down);
    log.push_back("entry of Top finished");
    EXPECT_EQ(machine.State(), St::Top);
  });
  machine.Fire(Tr::Go);
  EXPECT_EQ(machine.State(), St::Sub1);
  EXPECT_EQ(Take(), (Log{"exit Idle", "hook Idle>Top", "enter Top", "entry of Top finished", "hook Top>Sub1",
                         "enter Sub1"}));
}

// The state changes before entry actions run, so a throwing entry leaves the machine in the new
// state, while a throwing exit leaves it in the old one.
TEST_F(EngineTest, AThrowingActionPropagatesAndLeavesTheMachineUsable) {
  bool fail = true;
  machine.Configure(St::Top).OnEntry([&] {
    if (fail) throw std::runtime_error("entry failed");
  });
  EXPECT_THROW(machine.Fire(Tr::Go), std::runtime_error);
  EXPECT_EQ(machine.State(), St::Top);  // the state changed before the entry action ran
  fail = false;
  machine.Fire(Tr::Down);
  EXPECT_EQ(machine.State(), St::Sub1);

  machine.Configure(St::Sub1).OnExit([] { throw std::runtime_error("exit failed"); });
  EXPECT_THROW(machine.Fire(Tr::Across), std::runtime_error);
  EXPECT_EQ(machine.State(), St::Sub1);  // an exit that throws leaves the state where it was
}

// Down, queued by the throwing entry action, is kept and runs at the next Fire ahead of that
// call's own trigger, Quiet, which Sub1 then ignores through Top.
TEST_F(EngineTest, TriggersQueuedBehindAThrowingOneRunAtTheNextFire) {
  machine.Configure(St::Top).OnEntry([this] {
    machine.Fire(Tr::Down);
    throw std::runtime_error("entry failed");
  });
  EXPECT_THROW(machine.Fire(Tr::Go), std::runtime_error);
  EXPECT_EQ(machine.State(), St::Top);
  machine.Fire(Tr::Quiet);  // ignored in Top; the queued Down runs first
  EXPECT_EQ(machine.State(), St::Sub1);
}

// Without an OnUnhandledTrigger hook an unhandled trigger throws std::logic_error, and the machine
// stays usable afterwards.
TEST(Engine, UnhandledWithoutAHookThrows) {
  Machine machine(St::Idle);
  machine.Configure(St::Idle).Permit(Tr::Go, St::Top);
  EXPECT_THROW(machine.Fire(Tr::Back), std::logic_error);
  machine.Fire(Tr::Go);
  EXPECT_EQ(machine.State(), St::Top);
}

TEST(Engine, ConfigurationErrorsAreRefused) {
  Machine machine(St::Idle);
  machine.Configure(St::Idle).Permit(Tr::Go, St::Top);
  // Go already has a Permit row in Idle, so ignoring it too is refused.
  EXPECT_THROW(machine.Configure(St::Idle).Ignore(Tr::Go), std::logic_error);
  // A Permit that leads back to the same state is refused.
  EXPECT_THROW(machine.Configure(St::Idle).Permit(Tr::Back, St::Idle), std::logic_error);
  machine.Configure(St::Sub1).SubstateOf(St::Top);
  // Top cannot become a substate of its own substate.
  EXPECT_THROW(machine.Configure(St::Top).SubstateOf(St::Sub1), std::logic_error);
}

// The check that catches a missing hand-over to the owning thread: while one thread is inside Fire, a second
// thread's Fire and CanFire are refused and reported, and the first thread's work is undisturbed.
TEST(Engine, FiringFromASecondThreadWhileTheFirstIsInsideIsCaught) {
  Machine machine(St::Idle);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  machine.Configure(St::Idle).Permit(Tr::Go, St::Top);
  // The owner blocks in Top's entry action until release is set, which holds its Fire open while
  // the intruder runs.
  machine.Configure(St::Top).Permit(Tr::Out, St::Other).OnEntry([&] {
    entered.set_value();
    released.wait();
  });
  std::atomic<int> conflicts{0};
  machine.OnThreadConflict([&] { ++conflicts; });

  std::thread owner([&] { machine.Fire(Tr::Go); });
  // Waiting for entered makes sure the intruder starts while the owner is inside Fire.
  entered.get_future().wait();
  std::thread intruder([&] {
    machine.Fire(Tr::Out);
    EXPECT_FALSE(machine.CanFire(Tr::Out));
  });
  intruder.join();
  release.set_value();
  owner.join();

  // One conflict for the intruder's Fire and one for its CanFire.
  EXPECT_EQ(conflicts.load(), 2);
  EXPECT_EQ(machine.State(), St::Top);  // the intruder's trigger was refused, not queued
  machine.Fire(Tr::Out);                // once the first thread is out, any one thread may fire
  EXPECT_EQ(machine.State(), St::Other);
  EXPECT_EQ(conflicts.load(), 2);
}

}  // namespace
