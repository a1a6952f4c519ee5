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
#include <deque>

namespace platform {

class NetIdAllocator {
 public:
  using Id = uint32_t;
  // Ids below this fit a signed 16-bit field.
  static constexpr Id kCompactLimit = 32768;

  // Seconds a freed id waits before it is handed out again. [0, inf)
  double reuseDelay = 60.0;

  Id Allocate(double now) {
    if (!freed_.empty() && now - freed_.front().time >= reuseDelay) {
      const Id id = freed_.front().id;
      freed_.pop_front();
      return id;
    }
    return next_++;
  }

  void Release(Id id, double now) {
    if (id != 0) freed_.push_back({id, now});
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
  std::deque<Freed> freed_;
  Id next_ = 1;
};

}  // namespace platform
