// A small hierarchical state machine with queued firing. States carry permitted and ignored triggers, an optional
// superstate, entry and exit actions; the machine carries a transition hook and an unhandled-trigger hook.
//
// Firing is queued: a trigger fired while a transition runs (from an entry action, say) is processed after it, by
// the call that is already processing, so actions never nest. The machine takes no lock: only one thread at a time
// may be inside Fire or CanFire. A call that overlaps another thread's call is refused and reported to the
// thread-conflict handler (by default a debug-build abort), so a missing hand-over to the owning thread shows up in
// testing instead of as a corrupted queue.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

template <typename TState, typename TTrigger>
class StateMachine {
 public:
  struct Transition {
    TState source;
    TState destination;
    TTrigger trigger;
  };

  using Action = std::function<void()>;
  using TransitionAction = std::function<void(const Transition&)>;
  using UnhandledAction = std::function<void(TState state, TTrigger trigger)>;

  // Configuration of one state; returned by Configure and chained. Configuration errors (a second row for one
  // trigger, a transition to the state itself, a superstate cycle) throw std::logic_error.
  class StateConfiguration {
   public:
    StateConfiguration& Permit(TTrigger trigger, TState destination) {
      if (destination == state_) throw std::logic_error("state machine: Permit to the state itself");
      AddRow(trigger, destination);
      return *this;
    }
    StateConfiguration& Ignore(TTrigger trigger) {
      AddRow(trigger, std::nullopt);
      return *this;
    }
    StateConfiguration& SubstateOf(TState superstate) {
      for (std::optional<TState> s = superstate; s; s = machine_->states_[*s].superstate) {
        if (*s == state_) throw std::logic_error("state machine: superstate cycle");
      }
      machine_->states_[state_].superstate = superstate;
      return *this;
    }
    StateConfiguration& OnEntry(Action action) {
      Rep().entry.push_back([action = std::move(action)](const Transition&) { action(); });
      return *this;
    }
    StateConfiguration& OnEntry(TransitionAction action) {
      Rep().entry.push_back(std::move(action));
      return *this;
    }
    StateConfiguration& OnExit(Action action) {
      Rep().exit.push_back([action = std::move(action)](const Transition&) { action(); });
      return *this;
    }
    StateConfiguration& OnExit(TransitionAction action) {
      Rep().exit.push_back(std::move(action));
      return *this;
    }

   private:
    friend class StateMachine;
    StateConfiguration(StateMachine* machine, TState state) : machine_(machine), state_(state) {}
    auto& Rep() { return machine_->states_[state_]; }
    void AddRow(TTrigger trigger, std::optional<TState> destination) {
      if (!Rep().rows.emplace(trigger, destination).second) {
        throw std::logic_error("state machine: a second row for one trigger");
      }
    }
    StateMachine* machine_;
    TState state_;
  };

  explicit StateMachine(TState initial) : state_(initial) {}
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  StateConfiguration Configure(TState state) {
    states_[state];
    return StateConfiguration(this, state);
  }

  // Runs after the current state has changed and before the destination's entry actions.
  void OnTransitioned(TransitionAction action) { onTransitioned_ = std::move(action); }
  // Runs instead of a transition when neither the state nor a superstate has a row for the trigger. Without it
  // such a trigger throws std::logic_error.
  void OnUnhandledTrigger(UnhandledAction action) { onUnhandled_ = std::move(action); }
  // Called on the thread whose Fire or CanFire overlapped another thread's; that call does nothing (CanFire
  // answers false).
  void OnThreadConflict(Action action) { onThreadConflict_ = std::move(action); }

  // Queues the trigger and, unless a transition is already being processed on this thread, processes the queue.
  // An exception from an action propagates out of the call that processes it; the queue keeps later triggers.
  void Fire(TTrigger trigger) {
    OwnerScope scope(*this);
    if (!scope.owned) return;
    queue_.push_back(trigger);
    if (processing_) return;
    processing_ = true;
    struct ClearFlag {
      bool& flag;
      ~ClearFlag() { flag = false; }
    } clear{processing_};
    while (!queue_.empty()) {
      const TTrigger next = queue_.front();
      queue_.pop_front();
      FireOne(next);
    }
  }

  // True when the current state or one of its superstates has a row for the trigger, an ignored row included.
  bool CanFire(TTrigger trigger) {
    OwnerScope scope(*this);
    return scope.owned && FindRow(state_.load(std::memory_order_relaxed), trigger) != nullptr;
  }

  // Safe to read from any thread; it may be out of date by the time the caller looks at it.
  TState State() const { return state_.load(std::memory_order_acquire); }

 private:
  struct Representation {
    std::optional<TState> superstate;
    std::map<TTrigger, std::optional<TState>> rows;  // no destination: ignored
    std::vector<TransitionAction> entry;
    std::vector<TransitionAction> exit;
  };

  // Marks the calling thread as the one inside the machine. Nested calls from an action on the same thread are
  // fine; a call from a second thread while the first is inside is a conflict.
  struct OwnerScope {
    explicit OwnerScope(StateMachine& m) : machine(m) {
      const std::thread::id me = std::this_thread::get_id();
      std::thread::id expected{};
      if (machine.owner_.compare_exchange_strong(expected, me, std::memory_order_acquire) || expected == me) {
        owned = true;
        ++machine.depth_;
        return;
      }
      if (machine.onThreadConflict_) {
        machine.onThreadConflict_();
      } else {
#ifndef NDEBUG
        std::fputs("state machine: fired from two threads at once\n", stderr);
        std::abort();
#endif
      }
    }
    ~OwnerScope() {
      if (owned && --machine.depth_ == 0) machine.owner_.store(std::thread::id{}, std::memory_order_release);
    }
    StateMachine& machine;
    bool owned = false;
  };

  const std::optional<TState>* FindRow(TState state, TTrigger trigger) const {
    for (std::optional<TState> s = state; s;) {
      const auto rep = states_.find(*s);
      if (rep == states_.end()) return nullptr;
      const auto row = rep->second.rows.find(trigger);
      if (row != rep->second.rows.end()) return &row->second;
      s = rep->second.superstate;
    }
    return nullptr;
  }

  std::optional<TState> SuperstateOf(TState state) const {
    const auto rep = states_.find(state);
    return rep == states_.end() ? std::nullopt : rep->second.superstate;
  }

  // `state` is `other` or one of its ancestors.
  bool Includes(TState state, TState other) const {
    for (std::optional<TState> s = other; s; s = SuperstateOf(*s)) {
      if (*s == state) return true;
    }
    return false;
  }

  void RunActions(TState state, bool entry, const Transition& transition) {
    const auto rep = states_.find(state);
    if (rep == states_.end()) return;
    for (const TransitionAction& action : entry ? rep->second.entry : rep->second.exit) action(transition);
  }

  // Leaving a state for one inside it (a substate) runs nothing; otherwise the state's exit actions run and then
  // its superstate is left the same way, so a move between two substates keeps the common superstate.
  void Exit(TState state, const Transition& transition) {
    if (Includes(state, transition.destination)) return;
    RunActions(state, false, transition);
    if (const std::optional<TState> super = SuperstateOf(state)) Exit(*super, transition);
  }

  // The mirror of Exit: entering from inside a state (a substate returning) runs nothing; otherwise the
  // superstate is entered first, then the state's own entry actions run.
  void Enter(TState state, const Transition& transition) {
    if (Includes(state, transition.source)) return;
    if (const std::optional<TState> super = SuperstateOf(state)) Enter(*super, transition);
    RunActions(state, true, transition);
  }

  void FireOne(TTrigger trigger) {
    const TState source = state_.load(std::memory_order_relaxed);
    const std::optional<TState>* row = FindRow(source, trigger);
    if (row == nullptr) {
      if (!onUnhandled_) throw std::logic_error("state machine: unhandled trigger");
      onUnhandled_(source, trigger);
      return;
    }
    if (!*row) return;  // ignored: no transition, no action, no hook
    const Transition transition{source, **row, trigger};
    Exit(source, transition);
    state_.store(transition.destination, std::memory_order_release);
    if (onTransitioned_) onTransitioned_(transition);
    Enter(transition.destination, transition);
  }

  std::map<TState, Representation> states_;
  std::atomic<TState> state_;
  std::deque<TTrigger> queue_;
  bool processing_ = false;
  TransitionAction onTransitioned_;
  UnhandledAction onUnhandled_;
  Action onThreadConflict_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // touched only by the owning thread
};
