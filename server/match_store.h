// Where the matchmaker keeps its open matches and the dedicated servers of the fleet.
//
// Two implementations behind one interface:
// - memory (with SQLite storage, one node): a restart forgets every match, hosts list again;
// - PostgreSQL (with `storage = postgresql://...`): one table that every node reads and writes,
//   so any node answers list, create and join alike and a node that dies loses nothing.
// A record lives while its host keeps beating: each heartbeat moves its expiry
// `hostTimeoutSeconds` ahead, and an expired record is neither listed nor joined, whichever
// node looks (PostgreSQL's own clock decides there, so nodes whose clocks differ still agree).
// A host that missed two heartbeats (hosts beat every 5 s) is no longer listed once half that
// time has passed too: ListedSeconds (it is likely gone; joining it by id and beating again
// still work).
//
// The host's count is the truth about who plays: a join sends a player on his way and holds
// a seat for him only for `joinHoldSeconds`, and only `holdsPerAddress` of them per asking
// address in one match, so nobody marks a match full by asking to join it. A hold ends when
// the host's count rises (the player arrived: the join is confirmed) or when its time is up
// (a miss: the player never showed, or the host is not where it says). Misses in a row sink a
// match in the list for a while; a confirmed join vouches for it.
//
// The store applies the bounds that several nodes must see as one: matches per host address,
// matches in all, and the seats held in a match, checked and taken in one step.
// Threading: every call is safe from any thread, any number at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct MatchRecord {
  uint64_t id = 0;  // random, so a match that is not advertised cannot be guessed
  std::string name;
  int size = 0;     // players it takes; a dedicated server's capacity
  int players = 1;  // the host's last count (a dedicated server's: its fleet heartbeat's)
  bool advertised = true;
  std::string address;  // of the host, as it reached us
  int port = 0;         // the host's game port (UDP)
  int domain = 0;       // the game mode: matches of one domain only see each other
  std::string tokenHash;  // of the host token; empty for a dedicated server
  // A dedicated server of the fleet: nobody plays on the host itself, so it may count 0
  // players; it is bound by the fleet key instead of the per-address cap.
  bool dedicated = false;
  int64_t version = 0;  // the game's network protocol the server speaks (dedicated only)
  int webPort = 0;      // its port for pages (WebSocket), 0: none
};

struct MatchQuery {
  int domain = 0;
  std::string name;  // a part of the match name; empty: any
  long long skip = 0;
  int limit = 20;
};

// How long records and seat holds last, and how many holds one address may have.
struct MatchRules {
  int hostTimeoutSeconds = 30;
  int joinHoldSeconds = 10;
  int holdsPerAddress = 2;
  // How long after its last heartbeat a match is still listed: 15 s of the default 30.
  double ListedSeconds() const {
    return std::min<double>(hostTimeoutSeconds, std::max(hostTimeoutSeconds / 2.0, 12.0));
  }
};

class MatchStore {
 public:
  enum class Status { Done, NotFound, Full, AddressFull, StoreFull, Fault };
  // Joins missed in a row (none confirmed between) that sink a match, and for how long.
  static constexpr int kSinkMisses = 2;
  static constexpr int kAddressRankCap = 9;
  static constexpr int kSinkSeconds = 120;

  virtual ~MatchStore() = default;
  // Stores `match` under a new random id (written into it). A match that is not dedicated is
  // refused with AddressFull when its address already has `perAddress` open matches; any
  // match with StoreFull when `maxMatches` are open.
  virtual Status Create(MatchRecord& match, int perAddress, int maxMatches) = 0;
  // Advertised matches of the query's domain whose host beat lately, best first (nothing on
  // a storage fault):
  // 1. with room (the host's count and the held seats below the size) before full ones;
  // 2. then matches whose host confirmed a join, before new ones, before sinking ones (a
  //    kSinkMisses joins missed, the last within kSinkSeconds, none confirmed since);
  // 3. then in rounds over host addresses: every address's first match, then every one's
  //    second..., and within a round the addresses that list fewer matches first (counted up
  //    to kAddressRankCap, as the address listed them at most lately), so one address that
  //    lists many is seen after everyone else;
  // 4. then in creation order.
  // A dedicated server (vouched for by the fleet key) counts as an address of its own.
  virtual std::optional<std::vector<MatchRecord>> List(const MatchQuery& query) = 0;
  // Sends a player from `from` to the match: Full when its host's count and the held seats
  // leave none; else holds a seat for him unless `from` holds its share of them already.
  // NotFound for another domain.
  virtual Status Join(uint64_t id, int domain, const std::string& from, MatchRecord& joined) = 0;
  virtual Status Find(uint64_t id, MatchRecord& found) = 0;
  // The host is still there with `players`, and `arrived` players have connected to it in
  // all (< 0: not told): the record's expiry moves ahead, and as many held seats as players
  // arrived since its last heartbeat (or, untold, as the count rose by) are confirmed, the
  // oldest first.
  virtual Status Heartbeat(uint64_t id, int players, int64_t arrived, MatchRecord& updated) = 0;
  virtual Status Remove(uint64_t id) = 0;
  // A seat on a dedicated server of `domain` speaking `version` that has room (counting its
  // held seats) and beat lately, the fullest first, so players meet others instead of spreading out one per
  // server; held for `from` as a join's is.
  virtual Status TakeDedicatedSeat(int domain, int64_t version, const std::string& from,
                                   MatchRecord& server) = 0;
  // Forgets expired records, and counts the held seats whose time ran out as misses.
  virtual void RemoveExpired() = 0;
};

std::unique_ptr<MatchStore> OpenMemoryMatchStore(const MatchRules& rules);
// Opens the match table in the PostgreSQL database `url` names, creating it when missing.
std::unique_ptr<MatchStore> OpenPostgresMatchStore(const std::string& url, const MatchRules& rules,
                                                   std::string& error);
// The store that fits tanks-server's `storage` setting: PostgreSQL for a postgresql:// URL,
// else memory.
std::unique_ptr<MatchStore> OpenMatchStore(const std::string& storageUrl, const MatchRules& rules,
                                           std::string& error);

// A new random match id: 52 bits, exact in every JSON reader and far too many to guess.
uint64_t NewMatchId();

}  // namespace server
