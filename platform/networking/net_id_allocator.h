// NetIdAllocator: hands out the host's network object ids and takes them back.
//
// Ids stay small for a match of any length: a freed id is handed out again, oldest first,
// once `reuseDelay` seconds have passed since it was freed. The delay is longer than any
// message can be in flight (a reliable message is delivered or its connection times out),
// so no late message can name the new object by the old one's id. Fresh ids come from a
// counter only while no freed id is ripe, which keeps ids below kCompactLimit as long as
// fewer than that many objects are live or waiting. Games that squeeze an id into 16 bits
// (a kill's sender) rely on it.
//
// Ownership: plain value owned by NetworkSystem. Time is any monotonic clock in seconds
// (the World's unscaled time). Main thread only; allocation-free once the queue has grown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <vector>

namespace platform {

class NetIdAllocator {
 public:
  using Id = uint32_t;
  // Ids below this fit a signed 16-bit field.
  static constexpr Id kCompactLimit = 32768;

  // Seconds a freed id waits before it is handed out again. [0, inf)
  double reuseDelay = 60.0;

  Id Allocate(double now) {
    if (count_ > 0 && now - freed_[head_].time >= reuseDelay) {
      const Id id = freed_[head_].id;
      head_ = (head_ + 1) % freed_.size();
      --count_;
      return id;
    }
    return next_++;
  }

  void Release(Id id, double now) {
    if (id == 0) return;
    if (count_ == freed_.size()) Grow();
    freed_[(head_ + count_) % freed_.size()] = {id, now};
    ++count_;
  }

  // An id given out elsewhere (objects carried over from a previous host) is never handed
  // out while in use: fresh ids start above it.
  void NoteInUse(Id id) { next_ = std::max(next_, id + 1); }

  // The next fresh id (ids below it have been handed out at some time).
  Id nextFresh() const { return next_; }

 private:
  struct Freed {
    Id id;
    double time;
  };
  // Oldest first, as a ring over freed_ (a deque frees and allocates blocks as it slides).
  void Grow() {
    std::vector<Freed> grown(std::max<size_t>(64, freed_.size() * 2));
    for (size_t i = 0; i < count_; ++i) grown[i] = freed_[(head_ + i) % freed_.size()];
    freed_.swap(grown);
    head_ = 0;
  }
  std::vector<Freed> freed_;
  size_t head_ = 0;
  size_t count_ = 0;
  Id next_ = 1;
};

}  // namespace platform
