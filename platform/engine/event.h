// An event with any number of subscribers.
//
// Subscribing and unsubscribing replace an immutable subscriber list by compare-and-swap, so
// they are safe from any thread and from inside a handler. Raising takes a snapshot: a handler
// removed while the event is being raised may still receive that one raise, and a handler
// added during it first hears the next one. Raising an event with no subscriber does nothing.
// Handlers run on the thread that raises (the main thread for every game event).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

// Identifies one subscription for removal; 0 is never handed out.
using SubscriptionId = uint64_t;

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  SubscriptionId Add(Handler handler) {
    const SubscriptionId id = nextId_.fetch_add(1) + 1;
    auto current = std::atomic_load(&subscribers_);
    for (;;) {
      auto next = std::make_shared<List>(current ? *current : List{});
      next->push_back({id, handler});
      if (std::atomic_compare_exchange_weak(&subscribers_, &current,
                                            std::shared_ptr<const List>(std::move(next)))) {
        return id;
      }
    }
  }

  // Returns false when `id` was not subscribed (already removed or never added).
  bool Remove(SubscriptionId id) {
    auto current = std::atomic_load(&subscribers_);
    for (;;) {
      if (!current) return false;
      auto next = std::make_shared<List>();
      next->reserve(current->size());
      bool found = false;
      for (const auto& s : *current) {
        if (s.id == id) {
          found = true;
        } else {
          next->push_back(s);
        }
      }
      if (!found) return false;
      std::shared_ptr<const List> replacement;
      if (!next->empty()) replacement = std::move(next);
      if (std::atomic_compare_exchange_weak(&subscribers_, &current, replacement)) return true;
    }
  }

  void Raise(Args... args) const {
    const auto snapshot = std::atomic_load(&subscribers_);
    if (!snapshot) return;
    for (const auto& s : *snapshot) s.handler(args...);
  }

  size_t SubscriberCount() const {
    const auto snapshot = std::atomic_load(&subscribers_);
    return snapshot ? snapshot->size() : 0;
  }

  void Clear() { std::atomic_store(&subscribers_, std::shared_ptr<const List>()); }

 private:
  struct Subscriber {
    SubscriptionId id;
    Handler handler;
  };
  using List = std::vector<Subscriber>;

  std::shared_ptr<const List> subscribers_;
  std::atomic<SubscriptionId> nextId_{0};
};

}  // namespace platform
