// An add-only list of event subscribers. Adding replaces the whole list with a copy that holds one more entry, so
// a raise on another thread keeps iterating the list it took and never sees a half-built one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <class Sender, class Args>
class CallbackList {
 public:
  using Callback = std::function<void(Sender& sender, const Args& args)>;

  // Safe from any thread. The same callback added twice runs twice per raise.
  void Add(Callback callback) {
    std::lock_guard<std::mutex> hold(lock_);
    auto next = list_ ? std::make_shared<std::vector<Callback>>(*list_) : std::make_shared<std::vector<Callback>>();
    next->push_back(std::move(callback));
    list_ = std::move(next);
  }

  // Takes the current list once and calls each callback in order of subscription on the calling thread.
  // Exceptions thrown by a callback propagate to the raiser; the callbacks after it do not run.
  void Raise(Sender& sender, const Args& args) const {
    std::shared_ptr<const std::vector<Callback>> list;
    {
      std::lock_guard<std::mutex> hold(lock_);
      list = list_;
    }
    if (!list) return;
    for (const Callback& callback : *list) callback(sender, args);
  }

  size_t Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return list_ ? list_->size() : 0;
  }

 private:
  // Guards only the swap of the pointer; callbacks never run under it, so a callback may subscribe.
  mutable std::mutex lock_;
  std::shared_ptr<const std::vector<Callback>> list_;
};
