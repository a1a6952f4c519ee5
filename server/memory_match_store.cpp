// The matchmaker's records in this process's memory: one node, forgotten on restart.
#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "server/match_store.h"
#include "server/secrets.h"

namespace server {

namespace {

class MemoryMatchStore final : public MatchStore {
 public:
  explicit MemoryMatchStore(const MatchRules& rules)
      : timeout_(std::chrono::seconds(rules.hostTimeoutSeconds)),
        listed_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rules.ListedSeconds()))),
        hold_(std::chrono::seconds(rules.joinHoldSeconds)),
        holdsPerAddress_(rules.holdsPerAddress) {}

  Status Create(MatchRecord& match, int perAddress, int maxMatches) override {
    std::lock_guard lock(mutex_);
    DropExpired();
    if (!match.dedicated) {
      auto mine = perAddress_.find(match.address);
      if (mine != perAddress_.end() && mine->second >= perAddress) return Status::AddressFull;
    }
    if (static_cast<int>(matches_.size()) >= maxMatches) return Status::StoreFull;
    do match.id = NewMatchId();
    while (byId_.contains(match.id));
    Entry e;
    if (!match.dedicated) {
      // A host's k-th match is in round k, and all of an address's matches rank as many as it
      // lists (a dedicated server is an address of its own).
      e.round = ++perAddress_[match.address];
      e.fromAddress = std::min(e.round, kAddressRankCap);
      if (e.fromAddress > 1)
        for (auto& [seq, other] : matches_)
          if (!other.match.dedicated && other.match.address == match.address)
            other.fromAddress = std::max(other.fromAddress, e.fromAddress);
    }
    const uint64_t seq = ++created_;
    byId_[match.id] = seq;
    const auto now = Clock::now();
    e.match = match;
    e.expires = now + timeout_;
    e.beat = now;
    matches_.emplace(seq, std::move(e));
    return Status::Done;
  }

  std::optional<std::vector<MatchRecord>> List(const MatchQuery& query) override {
    using Key = std::tuple<int, int, int, int, uint64_t>;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Key, const Entry*>> ranked;
    for (auto& [seq, entry] : matches_) {
      const MatchRecord& m = entry.match;
      if (entry.expires <= now || entry.beat + listed_ <= now || !m.advertised || m.domain != query.domain) continue;
      if (!query.name.empty() && m.name.find(query.name) == std::string::npos) continue;
      Prune(entry, now);
      ranked.push_back({Key(HasRoom(entry) ? 0 : 1, Standing(entry, now), entry.round, entry.fromAddress, seq), &entry});
    }
    const size_t skip = static_cast<size_t>(std::min<long long>(query.skip, static_cast<long long>(ranked.size())));
    const size_t end = std::min(ranked.size(), skip + static_cast<size_t>(query.limit));
    auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<long>(end), ranked.end(), byKey);
    std::vector<MatchRecord> out;
    for (size_t i = skip; i < end; ++i) out.push_back(ranked[i].second->match);
    return out;
  }

  Status Join(uint64_t id, int domain, const std::string& from, MatchRecord& joined) override {
    std::lock_guard lock(mutex_);
    Entry* e = Live(id);
    if (!e || e->match.domain != domain) return Status::NotFound;
    if (!HasRoom(*e)) return Status::Full;
    Hold(*e, from);
    joined = e->match;
    return Status::Done;
  }

  Status Find(uint64_t id, MatchRecord& found) override {
    std::lock_guard lock(mutex_);
    Entry* e = Live(id);
    if (!e) return Status::NotFound;
    found = e->match;
    return Status::Done;
  }

  Status Heartbeat(uint64_t id, int players, int64_t arrived, MatchRecord& updated) override {
    std::lock_guard lock(mutex_);
    Entry* e = Live(id);
    if (!e) return Status::NotFound;
    // The players who arrived are the ones sent here (when untold: as many as the count rose).
    int64_t came = players - e->match.players;
    if (arrived >= 0 && e->arrived >= 0) came = std::max(came, arrived - e->arrived);
    if (arrived >= 0) e->arrived = arrived;
    const auto confirmed = static_cast<long>(std::min<int64_t>(came, static_cast<int64_t>(e->holds.size())));
    if (confirmed > 0) {
      e->holds.erase(e->holds.begin(), e->holds.begin() + confirmed);
      e->confirmed = true;
      e->misses = 0;
    }
    e->match.players = players;
    e->beat = Clock::now();
    e->expires = e->beat + timeout_;
    updated = e->match;
    return Status::Done;
  }

  Status Remove(uint64_t id) override {
    std::lock_guard lock(mutex_);
    auto found = byId_.find(id);
    if (found == byId_.end()) return Status::NotFound;
    Erase(matches_.find(found->second));
    return Status::Done;
  }

  Status TakeDedicatedSeat(int domain, int64_t version, const std::string& from, MatchRecord& server) override {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Entry* best = nullptr;
    for (auto& [seq, entry] : matches_) {
      const MatchRecord& m = entry.match;
      // A server that missed its heartbeats may be gone: it is not handed out, as not listed.
      if (!m.dedicated || entry.expires <= now || entry.beat + listed_ <= now || m.domain != domain ||
          m.version != version)
        continue;
      Prune(entry, now);
      if (!HasRoom(entry)) continue;
      if (!best || Taken(entry) > Taken(*best)) best = &entry;
    }
    if (!best) return Status::NotFound;
    Hold(*best, from);
    server = best->match;
    return Status::Done;
  }

  void RemoveExpired() override {
    std::lock_guard lock(mutex_);
    DropExpired();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct SeatHold {
    std::string from;
    Clock::time_point until;
  };
  struct Entry {
    MatchRecord match;
    Clock::time_point expires;
    Clock::time_point beat;  // the host's last heartbeat (or the creation)
    std::deque<SeatHold> holds;  // oldest first; all last equally long
    bool confirmed = false;      // a player sent here arrived
    int64_t arrived = -1;        // the host's count of arrivals at its last heartbeat
    int round = 1;               // the k-th match of its address
    int fromAddress = 1;         // matches its address listed at most lately (up to kAddressRankCap)
    int misses = 0;              // holds that ran out since the last confirmed one
    Clock::time_point missed{};
  };

  // Holds whose time ran out are misses.
  static void Prune(Entry& e, Clock::time_point now) {
    while (!e.holds.empty() && e.holds.front().until <= now) {
      e.missed = e.holds.front().until;
      ++e.misses;
      e.holds.pop_front();
    }
  }
  static int Taken(const Entry& e) { return e.match.players + static_cast<int>(e.holds.size()); }
  static bool HasRoom(const Entry& e) { return Taken(e) < e.match.size; }
  // 0: vouched for by a confirmed join, 1: new, 2: sinking.
  static int Standing(const Entry& e, Clock::time_point now) {
    if (e.misses >= kSinkMisses && e.missed + std::chrono::seconds(kSinkSeconds) > now) return 2;
    return e.confirmed ? 0 : 1;
  }
  void Hold(Entry& e, const std::string& from) {
    const auto mine = std::count_if(e.holds.begin(), e.holds.end(), [&](const SeatHold& h) { return h.from == from; });
    if (mine < holdsPerAddress_) e.holds.push_back({from, Clock::now() + hold_});
  }

  Entry* Live(uint64_t id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) return nullptr;
    Entry& e = matches_.at(found->second);
    const auto now = Clock::now();
    if (e.expires <= now) return nullptr;
    Prune(e, now);
    return &e;
  }

  std::map<uint64_t, Entry>::iterator Erase(std::map<uint64_t, Entry>::iterator it) {
    const MatchRecord& m = it->second.match;
    if (!m.dedicated && --perAddress_[m.address] <= 0) perAddress_.erase(m.address);
    byId_.erase(m.id);
    return matches_.erase(it);
  }

  void DropExpired() {
    const auto now = Clock::now();
    for (auto it = matches_.begin(); it != matches_.end();) {
      if (it->second.expires <= now) {
        it = Erase(it);
      } else {
        Prune(it->second, now);
        ++it;
      }
    }
  }

  const Clock::duration timeout_;
  const Clock::duration listed_;  // a host silent this long is not listed
  const Clock::duration hold_;
  const long holdsPerAddress_;
  std::mutex mutex_;
  std::map<uint64_t, Entry> matches_;      // by creation number
  std::map<uint64_t, uint64_t> byId_;      // match id -> creation number
  std::map<std::string, int> perAddress_;  // open matches of each host address (not dedicated)
  uint64_t created_ = 0;
};

}  // namespace

std::unique_ptr<MatchStore> OpenMemoryMatchStore(const MatchRules& rules) {
  return std::make_unique<MemoryMatchStore>(rules);
}

uint64_t NewMatchId() { return std::stoull(RandomToken().substr(0, 13), nullptr, 16); }

std::unique_ptr<MatchStore> OpenMatchStore(const std::string& storageUrl, const MatchRules& rules,
                                           std::string& error) {
  if (storageUrl.rfind("postgres", 0) == 0) return OpenPostgresMatchStore(storageUrl, rules, error);
  return OpenMemoryMatchStore(rules);
}

}  // namespace server
