// The matchmaker of tanks-server: hosts list their matches here and players find and join
// them. Matches live in a MatchStore: in memory (one node; a restart forgets them and hosts
// list again), or in PostgreSQL shared by every node, so any node answers alike.
//
//   GET    /matchmaker/matches?page=P&size=N&name=F&domain=D
//          -> {"matches": [{"networkId", "name", "size", "players", "address", "port"}]}
//   POST   /matchmaker/matches {"name", "size", "advertised", "address", "port", "domain"}
//          -> 201 {"networkId", "hostToken", "address", "port"}
//   POST   /matchmaker/matches {"dedicated": true, "domain", "version"}
//          -> 200 {"networkId", "address", "port", "dedicated": true, "webPort"?}
//   POST   /matchmaker/matches/<id>/join {"domain"} -> {"networkId", "address", "port"}
//   POST   /matchmaker/matches/<id>/heartbeat {"players"}   (header X-Host-Token)
//   DELETE /matchmaker/matches/<id>                          (header X-Host-Token)
// The host address of a match is the address its create request came from, so nobody can
// list a match that sends players to a third party. The host token, returned once, is the
// only way to keep a match alive or remove it. A match whose host sends no heartbeat for the
// configured time is removed. Errors answer {"error": text} with a 4xx status. List, create
// and join are bounded per peer address (429 beyond); the host's own heartbeat and removal
// are not, so a noisy neighbour behind the same address cannot cost a host its listing.
// A create with "dedicated": true comes from a device that cannot host (a page, or a player
// who asks for dedicated hosting): it is given a seat on a registered dedicated server of the
// fleet (fleet.h) of its domain and game version that has room, the fullest first; a full or
// silent server is never handed out (503 when none has room). Dedicated servers are listed
// like matches, with "dedicated": true and their real player count.
// Threading: Handle and RemoveSilent run on server threads, any number at once.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/address_rate.h"
#include "server/config.h"
#include "server/http_server.h"
#include "server/match_store.h"

namespace server {

class Matchmaker {
 public:
  // `store` (memory or PostgreSQL, see match_store.h) outlives the matchmaker.
  Matchmaker(const ServerConfig& config, MatchStore& store)
      : config_(config),
        store_(store),
        rate_(config.matchmakerRequestsPerMinute, config.matchmakerRequestsPerMinute / 60.0) {}
  // True when `request` is for the matchmaker (then `reply` has been set).
  bool Handle(const HttpRequest& request, HttpResponse& reply);
  // Forgets the matches whose host went silent; the server calls it every second.
  void RemoveSilent() { store_.RemoveExpired(); }

 private:
  HttpResponse List(const HttpRequest& request);
  HttpResponse Create(const HttpRequest& request);
  // A create that asks for a dedicated server: a seat on a registered one with room.
  HttpResponse HandOutServer(const nlohmann::json& body);
  HttpResponse Join(uint64_t id, const HttpRequest& request);
  HttpResponse Heartbeat(uint64_t id, const HttpRequest& request);
  HttpResponse Remove(uint64_t id, const HttpRequest& request);
  // The match `id` when the request carries its host token, else the refusal in `refusal`.
  std::optional<MatchRecord> HostedMatch(uint64_t id, const HttpRequest& request, HttpResponse& refusal);

  const ServerConfig& config_;
  MatchStore& store_;
  AddressRate rate_;
};

}  // namespace server
