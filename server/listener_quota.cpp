/*
 * Counts held listeners under string keys, one counter for each bound that applies to the holder.
 * Take checks the bounds before it raises a counter, all under one lock, so a refusal changes
 * nothing and parallel calls cannot overshoot. Give derives the keys again, so it needs the same
 * holder that Take accepted.
 */
#include "server/listener_quota.h"

#include <vector>

namespace server {

namespace {

std::vector<std::string> Keys(const ListenerQuota::Holder& h) {
  std::vector<std::string> keys = {"i:" + h.address};
  if (h.session.empty()) keys.push_back("anonymous");
  else {
    keys.push_back("s:" + h.session);
    keys.push_back("a:" + h.account);
  }
  return keys;
}

}  // namespace

std::optional<ListenerQuota::Refusal> ListenerQuota::Take(const Holder& h) {
  std::lock_guard lock(mutex_);
  auto count = [&](const std::string& key) {
    auto it = counts_.find(key);
    return it == counts_.end() ? 0 : it->second;
  };
  const int byAddress = count("i:" + h.address);
  const int bySession = h.session.empty() ? count("anonymous") : count("s:" + h.session);
  if (total_ >= limits_.node) return Refusal{503, "this node holds all the listeners it can"};
  if (byAddress >= limits_.perAddress) return Refusal{429, "too many listeners from this address"};
  if (h.session.empty()) {
    if (bySession >= limits_.anonymous) return Refusal{429, "too many listeners without a session"};
  } else {
    if (bySession >= limits_.perSession) return Refusal{429, "too many listeners for this session"};
    if (count("a:" + h.account) >= limits_.perAccount)
      return Refusal{429, "too many listeners for this account"};
  }
  // With node 1000 and reserve 50 this applies from 950 held listeners on: a session holding 2
  // from an address holding 2 still gets a place, one holding 3 does not.
  if (total_ >= limits_.node - limits_.reserve &&
      (h.session.empty() || bySession >= kReserveListeners || byAddress >= kReserveListeners))
    return Refusal{503, "this node is nearly full; its last listeners are kept for new sessions"};
  ++total_;
  for (const auto& k : Keys(h)) ++counts_[k];
  return std::nullopt;
}

void ListenerQuota::Give(const Holder& h) {
  std::lock_guard lock(mutex_);
  --total_;
  for (const auto& k : Keys(h)) {
    auto it = counts_.find(k);
    // Counters that reach zero are erased, so the map does not grow with every address and session
    // ever seen.
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }
}

int ListenerQuota::Total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace server
