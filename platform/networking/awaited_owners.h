// AwaitedOwners: the host's list of objects whose owner is away, by the connection that
// owned them: held for a connection whose link broke, or kept from a lost host after a
// takeover. Each group waits until its deadline for its owner to claim it back with the
// device key its owner signs the claim with (reconnect_key.h; the host checks the
// signature, this list the key).
//
// Plain data and rules, no I/O: NetworkSystem's continuity half gives objects their owners
// back or removes them. Object ids, never pointers. Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/networking/reconnect_key.h"
#include "platform/networking/types.h"

namespace platform {

class AwaitedOwners {
 public:
  struct Group {
    ConnectionId previousConnection = kNoConnection;  // kNoConnection: its owner was already missing
    OwnerKey key{};  // the owner's device key: only a claim signed with it gets the group
    std::vector<uint32_t> objects;  // object ids
    // Unscaled time after which the objects leave the match (see reconnectWindow).
    double deadline = std::numeric_limits<double>::infinity();
    bool fromLostHost = false;  // kept from a lost host, rather than held for a broken link
    uint32_t ipv4 = 0;          // held for a broken link: the address it came from
  };

  // A connection's link broke: its objects wait for it until `deadline`. Groups stay in the
  // order they were held: the first is the oldest.
  void Hold(ConnectionId conn, const OwnerKey& key, std::vector<uint32_t> objects, double deadline, uint32_t ipv4 = 0) {
    groups_.push_back({conn, key, std::move(objects), deadline, false, ipv4});
  }

  // Held seats count against the host's caps like open connections, so that breaking links
  // on purpose cannot fill a match with driverless tanks: with `open` connections (from the
  // address `ipv4`, when `ipv4` is not 0) and `cap` seats, the oldest groups held for broken
  // links (of that address) give way, taken off the list and returned, until they fit.
  std::vector<Group> TakeOverCap(int open, int cap, uint32_t ipv4 = 0) {
    std::vector<Group> out;
    const auto counts = [&](const Group& g) { return !g.fromLostHost && (ipv4 == 0 || g.ipv4 == ipv4); };
    int held = static_cast<int>(std::count_if(groups_.begin(), groups_.end(), counts));
    for (auto it = groups_.begin(); it != groups_.end() && open + held > cap;) {
      if (!counts(*it)) {
        ++it;
        continue;
      }
      out.push_back(std::move(*it));
      it = groups_.erase(it);
      --held;
    }
    return out;
  }
  // Taking over from a lost host: `object` was owned there by `previousOwner` (with `key`);
  // objects of one owner wait together, as long as the first of them.
  void KeepFromLostHost(ConnectionId previousOwner, const OwnerKey& key, uint32_t object, double deadline) {
    auto it = std::find_if(groups_.begin(), groups_.end(),
                           [&](const Group& g) { return g.previousConnection == previousOwner; });
    if (it == groups_.end()) {
      groups_.push_back({previousOwner, key, {}, deadline, true, 0});
      it = groups_.end() - 1;
    }
    it->objects.push_back(object);
  }

  enum class Claim {
    Granted,     // `out` holds the group, now taken off the list
    WrongKey,    // something of that connection waits, for another device: refuse it
    NothingHeld  // nothing of that connection is left (already claimed, expired, or never)
  };
  // A claim of the objects of `previous` by the device with `key` (its signature checked).
  // Connection ids of a lost host and of this one may coincide: the key picks the group.
  Claim TakeClaim(ConnectionId previous, const OwnerKey& key, Group& out) {
    auto it = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) {
      return g.previousConnection == previous && g.previousConnection != kNoConnection && g.key == key;
    });
    if (it == groups_.end()) {
      const bool held = std::any_of(groups_.begin(), groups_.end(),
                                    [&](const Group& g) { return g.previousConnection == previous; });
      return held ? Claim::WrongKey : Claim::NothingHeld;
    }
    out = std::move(*it);
    groups_.erase(it);
    return Claim::Granted;
  }

  // The first group whose deadline has passed at `now`, taken off the list; call until empty.
  std::optional<Group> TakeExpired(double now) {
    for (auto it = groups_.begin(); it != groups_.end(); ++it) {
      if (it->deadline > now) continue;
      Group gone = std::move(*it);
      groups_.erase(it);
      return gone;
    }
    return std::nullopt;
  }

  // The object left the match: nobody waits for it any longer.
  void Forget(uint32_t object) {
    for (Group& g : groups_) g.objects.erase(std::remove(g.objects.begin(), g.objects.end(), object), g.objects.end());
  }
  void Clear() { groups_.clear(); }
  const std::vector<Group>& groups() const { return groups_; }

 private:
  std::vector<Group> groups_;
};

}  // namespace platform
