// AddressStrikes: how many connections from one IPv4 address the host cut off lately, so
// that one bad connection costs only itself, and an address is refused for a while only
// when many of its connections misbehave. Players behind one NAT share an address: banning
// it for one of them would lock out every neighbour (and a neighbour whose link broke
// would lose its tank).
//
// Bounded: a fixed table; when it is full, the entry whose window started longest ago gives
// way. Plain data, no I/O; times are seconds of any one clock. Main thread only.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

class AddressStrikes {
 public:
  static constexpr size_t kSlots = 256;

  // A connection from `ipv4` was cut off at `now`. True when that makes `limit` strikes
  // within `window` seconds of the first: the address itself is to be refused (the count
  // then starts afresh).
  bool Strike(uint32_t ipv4, double now, int limit, double window) {
    Entry* entry = nullptr;
    Entry* spare = nullptr;  // a free entry, else the one whose window started first
    for (Entry& e : entries_) {
      if (e.count > 0 && e.ipv4 == ipv4) entry = &e;
      if (!spare || (spare->count != 0 && (e.count == 0 || e.since < spare->since))) spare = &e;
    }
    if (entry && now - entry->since > window) entry->count = 0;
    if (!entry || entry->count == 0) {
      entry = entry ? entry : spare;
      *entry = Entry{ipv4, now, 0};
    }
    if (++entry->count < limit) return false;
    entry->count = 0;
    return true;
  }
  // Strikes against `ipv4` whose window has not passed at `now`.
  int Count(uint32_t ipv4, double now, double window) const {
    for (const Entry& e : entries_) {
      if (e.count > 0 && e.ipv4 == ipv4 && now - e.since <= window) return e.count;
    }
    return 0;
  }

 private:
  struct Entry {
    uint32_t ipv4 = 0;
    double since = 0.0;
    int count = 0;  // 0: a free entry
  };
  std::array<Entry, kSlots> entries_{};
};

}  // namespace platform
