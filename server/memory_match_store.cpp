// The matchmaker's records in this process's memory: one node, forgotten on restart.
#include <chrono>
#include <map>
#include <mutex>

#include "server/match_store.h"
#include "server/secrets.h"

namespace server {

namespace {

using Clock = std::chrono::steady_clock;

class MemoryMatchStore final : public MatchStore {
 public:
  explicit MemoryMatchStore(int timeoutSeconds) : timeout_(std::chrono::seconds(timeoutSeconds)) {}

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
    if (!match.dedicated) ++perAddress_[match.address];
    const uint64_t seq = ++created_;
    byId_[match.id] = seq;
    matches_.emplace(seq, Entry{match, Clock::now() + timeout_});
    return Status::Done;
  }

  std::optional<std::vector<MatchRecord>> List(const MatchQuery& query) override {
    std::vector<MatchRecord> out;
    long long skip = query.skip;
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    for (const auto& [seq, entry] : matches_) {
      const MatchRecord& m = entry.match;
      if (entry.expires <= now || !m.advertised || m.domain != query.domain) continue;
      if (!query.name.empty() && m.name.find(query.name) == std::string::npos) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      out.push_back(m);
      if (static_cast<int>(out.size()) == query.limit) break;
    }
    return out;
  }

  Status Join(uint64_t id, int domain, MatchRecord& joined) override {
    std::lock_guard lock(mutex_);
    Entry* e = Live(id);
    if (!e || e->match.domain != domain) return Status::NotFound;
    if (e->match.players >= e->match.size) return Status::Full;
    ++e->match.players;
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

  Status Heartbeat(uint64_t id, int players, MatchRecord& updated) override {
    std::lock_guard lock(mutex_);
    Entry* e = Live(id);
    if (!e) return Status::NotFound;
    e->match.players = players;
    e->expires = Clock::now() + timeout_;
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

  Status TakeDedicatedSeat(int domain, int64_t version, MatchRecord& server) override {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Entry* best = nullptr;
    for (auto& [seq, entry] : matches_) {
      const MatchRecord& m = entry.match;
      if (!m.dedicated || entry.expires <= now || m.domain != domain || m.version != version ||
          m.players >= m.size)
        continue;
      if (!best || m.players > best->match.players) best = &entry;
    }
    if (!best) return Status::NotFound;
    ++best->match.players;
    server = best->match;
    return Status::Done;
  }

  void RemoveExpired() override {
    std::lock_guard lock(mutex_);
    DropExpired();
  }

 private:
  struct Entry {
    MatchRecord match;
    Clock::time_point expires;
  };

  Entry* Live(uint64_t id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) return nullptr;
    Entry& e = matches_.at(found->second);
    return e.expires > Clock::now() ? &e : nullptr;
  }

  std::map<uint64_t, Entry>::iterator Erase(std::map<uint64_t, Entry>::iterator it) {
    const MatchRecord& m = it->second.match;
    if (!m.dedicated && --perAddress_[m.address] <= 0) perAddress_.erase(m.address);
    byId_.erase(m.id);
    return matches_.erase(it);
  }

  void DropExpired() {
    const auto now = Clock::now();
    for (auto it = matches_.begin(); it != matches_.end();)
      it = it->second.expires <= now ? Erase(it) : std::next(it);
  }

  const Clock::duration timeout_;
  std::mutex mutex_;
  std::map<uint64_t, Entry> matches_;      // by creation number: the listing order
  std::map<uint64_t, uint64_t> byId_;      // match id -> creation number
  std::map<std::string, int> perAddress_;  // open matches of each host address (not dedicated)
  uint64_t created_ = 0;
};

}  // namespace

std::unique_ptr<MatchStore> OpenMemoryMatchStore(int timeoutSeconds) {
  return std::make_unique<MemoryMatchStore>(timeoutSeconds);
}

uint64_t NewMatchId() { return std::stoull(RandomToken().substr(0, 13), nullptr, 16); }

std::unique_ptr<MatchStore> OpenMatchStore(const std::string& storageUrl, int timeoutSeconds,
                                           std::string& error) {
  if (storageUrl.rfind("postgres", 0) == 0)
    return OpenPostgresMatchStore(storageUrl, timeoutSeconds, error);
  return OpenMemoryMatchStore(timeoutSeconds);
}

}  // namespace server
