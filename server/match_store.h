// Where the matchmaker keeps its open matches and the dedicated servers of the fleet.
//
// Two implementations behind one interface:
// - memory (with SQLite storage, one node): a restart forgets every match, hosts list again;
// - PostgreSQL (with `storage = postgresql://...`): one table that every node reads and writes,
//   so any node answers list, create and join alike and a node that dies loses nothing.
// A record stays listed while its host keeps beating: each heartbeat moves its expiry
// `timeoutSeconds` ahead, and an expired record is neither listed nor joined, whichever node
// looks (PostgreSQL's own clock decides there, so nodes whose clocks differ still agree).
// The store applies the bounds that several nodes must see as one: matches per host address
// and matches in all, checked and taken in one step.
// Threading: every call is safe from any thread, any number at once.
#pragma once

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
  int players = 1;  // the host's last count plus the joins since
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

class MatchStore {
 public:
  enum class Status { Done, NotFound, Full, AddressFull, StoreFull, Fault };

  virtual ~MatchStore() = default;
  // Stores `match` under a new random id (written into it). A match that is not dedicated is
  // refused with AddressFull when its address already has `perAddress` open matches; any
  // match with StoreFull when `maxMatches` are open.
  virtual Status Create(MatchRecord& match, int perAddress, int maxMatches) = 0;
  // Advertised matches of the query's domain in creation order; nothing on a storage fault.
  virtual std::optional<std::vector<MatchRecord>> List(const MatchQuery& query) = 0;
  // Takes a seat in the match (Full when none is left; NotFound for another domain).
  virtual Status Join(uint64_t id, int domain, MatchRecord& joined) = 0;
  virtual Status Find(uint64_t id, MatchRecord& found) = 0;
  // The host is still there with `players`: the record's expiry moves ahead.
  virtual Status Heartbeat(uint64_t id, int players, MatchRecord& updated) = 0;
  virtual Status Remove(uint64_t id) = 0;
  // Takes a seat on a dedicated server of `domain` speaking `version` that has room, the
  // fullest first, so players meet others instead of spreading out one per server.
  virtual Status TakeDedicatedSeat(int domain, int64_t version, MatchRecord& server) = 0;
  // Forgets expired records (listing and joining skip them already).
  virtual void RemoveExpired() = 0;
};

std::unique_ptr<MatchStore> OpenMemoryMatchStore(int timeoutSeconds);
// Opens the match table in the PostgreSQL database `url` names, creating it when missing.
std::unique_ptr<MatchStore> OpenPostgresMatchStore(const std::string& url, int timeoutSeconds,
                                                   std::string& error);
// The store that fits tanks-server's `storage` setting: PostgreSQL for a postgresql:// URL,
// else memory.
std::unique_ptr<MatchStore> OpenMatchStore(const std::string& storageUrl, int timeoutSeconds,
                                           std::string& error);

// A new random match id: 52 bits, exact in every JSON reader and far too many to guess.
uint64_t NewMatchId();

}  // namespace server
