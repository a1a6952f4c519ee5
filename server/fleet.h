// The fleet of dedicated servers: servers an operator runs register here, are listed among
// the matches (with their real player count) and are handed to players whose device cannot
// host a match itself (a page, or a player who asks for dedicated hosting; see matchmaker.h).
//
//   POST   /fleet/servers {"port", "webPort", "domain", "capacity", "version", "name", "address"}
//          -> 201 {"serverId", "address", "port"}
//   POST   /fleet/servers/<id>/heartbeat {"players", "arrived"?}  -> 200 {the listed record}
//   DELETE /fleet/servers/<id>
// Every call carries the header X-Fleet-Key with the server's `fleet_key` setting, compared in
// constant time; with no key set the fleet is closed (403). A server's address is the one its
// registration came from unless it names one (a server behind a router knows its public
// address; the key vouches for it). A server whose heartbeats stop for the matchmaker's host
// timeout is taken off; one that is told 404 (the list forgot it) registers again.
// Threading: Handle runs on server threads, any number at once.
#pragma once

#include "server/config.h"
#include "server/http_server.h"
#include "server/match_store.h"

namespace server {

class Fleet {
 public:
  Fleet(const ServerConfig& config, MatchStore& store) : config_(config), store_(store) {}
  // True when `request` is for the fleet (then `reply` has been set).
  bool Handle(const HttpRequest& request, HttpResponse& reply);

 private:
  HttpResponse Register(const HttpRequest& request);
  HttpResponse Heartbeat(uint64_t id, const HttpRequest& request);
  HttpResponse Remove(uint64_t id);
  // The dedicated server `id`, or the refusal.
  std::optional<MatchRecord> Member(uint64_t id, HttpResponse& refusal);

  const ServerConfig& config_;
  MatchStore& store_;
};

}  // namespace server
