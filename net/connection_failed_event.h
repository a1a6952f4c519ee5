// An event without arguments that any thread may subscribe to or leave while it is raised:
// the subscriber list is an immutable snapshot swapped in with a compare-and-swap loop, so
// a raise walks a list nobody changes under it. Raising with no subscriber does nothing.
// Handlers run on the thread that raises (the main thread, for the connection manager).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tanks {

class ConnectionFailedEvent {
 public:
  using Handler = std::function<void()>;
  using Token = uint64_t;

  Token Add(Handler handler) {
    const Token token = next_.fetch_add(1) + 1;
    Update([&](List& list) { list.push_back({token, handler}); });
    return token;
  }
  void Remove(Token token) {
    Update([&](List& list) { std::erase_if(list, [&](const Entry& e) { return e.token == token; }); });
  }
  void Raise() const {
    const std::shared_ptr<const List> list = list_.load();
    if (!list) return;
    for (const Entry& e : *list) e.handler();
  }

 private:
  struct Entry {
    Token token;
    Handler handler;
  };
  using List = std::vector<Entry>;

  template <class Change>
  void Update(Change change) {
    std::shared_ptr<const List> seen = list_.load();
    for (;;) {
      auto next = std::make_shared<List>(seen ? *seen : List{});
      change(*next);
      if (list_.compare_exchange_weak(seen, std::shared_ptr<const List>(std::move(next)))) return;
    }
  }

  std::atomic<std::shared_ptr<const List>> list_;
  std::atomic<Token> next_{0};
};

}  // namespace tanks
