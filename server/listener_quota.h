// The places for value listeners on one tanks-server node: bounded per session, per account,
// per peer address and in all, so one player or one address cannot crowd everyone else out.
//
// The last `reserve` places of the node go only to sessions that hold fewer than
// kReserveListeners from addresses that hold fewer than kReserveListeners: the addresses
// that filled the node get no more, while a new player still follows their own values. (A
// flood that brings ever new addresses can still take the reserve, kReserveListeners at a
// time; no bound per address stops that.) Listeners without a session (the published
// version) share one bound and get no reserve.
// Threading: every call is safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace server {

struct ListenerLimits {
  int node = 1 << 30;  // all listeners of the node
  int reserve = 0;     // of those, kept for new sessions
  int perSession = 16;
  int perAccount = 32;
  int perAddress = 128;
  int anonymous = 1000;  // all listeners without a session, together
};

// What a newcomer needs to follow its values: gold and battles, and the gold of a match.
constexpr int kReserveListeners = 3;

class ListenerQuota {
 public:
  explicit ListenerQuota(ListenerLimits limits) : limits_(limits) {}

  struct Holder {
    std::string session;  // empty: no session
    std::string account;  // empty: no session
    std::string address;
  };
  struct Refusal {
    int status;  // 429 for the caller's own bound, 503 for the node's
    std::string reason;
  };
  // Takes a place for a listener of `holder`; the refusal when there is none.
  std::optional<Refusal> Take(const Holder& holder);
  // Gives back a place that Take gave.
  void Give(const Holder& holder);
  int Total() const;

 private:
  ListenerLimits limits_;
  mutable std::mutex mutex_;
  int total_ = 0;
  // Counts by "s:" session, "a:" account, "i:" address, and "anonymous"; absent means 0.
  std::unordered_map<std::string, int> counts_;
};

}  // namespace server
