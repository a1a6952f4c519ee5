// The matchmaker of tanks-server: hosts list their matches here and players find and join
// them. Matches live in a MatchStore: in memory (one node; a restart forgets them and hosts
// list again), or in PostgreSQL shared by every node, so any node answers alike.
//
//   GET    /matchmaker/matches?page=P&size=N&name=F&domain=D
//          -> {"matches": [{"networkId", "name", "size", "players", "address", "port"}]}
//          best first (see MatchStore::List): live matches with room, vouched-for ones first,
//          one address's many matches after everyone else's.
//   POST   /matchmaker/matches {"name", "size", "advertised", "address", "port", "domain"}
//          -> 201 {"networkId", "hostToken", "address", "port"}
//   POST   /matchmaker/matches {"dedicated": true, "domain", "version"}
//          -> 200 {"networkId", "address", "port", "dedicated": true, "webPort"?}
//   POST   /matchmaker/matches/<id>/join {"domain"} -> {"networkId", "address", "port"}
//   POST   /matchmaker/matches/<id>/heartbeat {"players", "arrived"?}   (header X-Host-Token)
//          "arrived": players that have connected to the host in all, so a player who came
//          while another left still confirms his join
//   DELETE /matchmaker/matches/<id>                          (header X-Host-Token)
// The host address of a match is the address its create request came from, so nobody can
// list a match that sends players to a third party. The host token, returned once, is the
// only way to keep a match alive or remove it. A match whose host sends no heartbeat for the
// configured time is removed (and no longer listed after half of it, at least 12 s). "players" is the host's
// own count: a join only holds a seat briefly (match_store.h), so asking to join never fills
// a match. Errors answer {"error": text} with a 4xx status. List, create and join are bounded
// per peer address (429 beyond). Heartbeats and removals have budgets of their own, so a
// noisy neighbour's listing or joining cannot cost a host its listing: per address, per match
// (a host beats every 5 s; twice as often is still answered), and for calls whose token or
// match id does not check out a small one per address and per match; once one is spent, such
// calls are refused before the store is asked (a match's own host, whose token was seen
// before, still gets through, even from the guessing address).
// A create with "dedicated": true comes from a device that cannot host (a page, or a player
// who asks for dedicated hosting): it is given a seat on a registered dedicated server of the
// fleet (fleet.h) of its domain and game version that has room, the fullest first; a full or
// silent server is never handed out (503 when none has room). Dedicated servers are listed
// like matches, with "dedicated": true and their real player count.
// Threading: Handle and RemoveSilent run on server threads, any number at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <unordered_map>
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
        rate_(config.matchmakerRequestsPerMinute, config.matchmakerRequestsPerMinute / 60.0),
        hostRate_(std::max(1, config.matchmakerHostCallsPerMinute / 2), config.matchmakerHostCallsPerMinute / 60.0),
        // A host must beat several times within the timeout, however short it is set.
        matchRate_(kMatchCallBurst, std::max(kMatchCallsPerSecond, 6.0 / config.matchHostTimeoutSeconds)),
        forgedRate_(kForgedBurst, kForgedPerMinute / 60.0),
        forgedMatchRate_(kForgedBurst, kForgedPerMinute / 60.0) {}
  // Host calls of one match: a burst, then one every 2.5 s (a host beats every 5 s).
  static constexpr double kMatchCallBurst = 6;
  static constexpr double kMatchCallsPerSecond = 0.4;
  // Host calls whose token or match id is wrong, from one address and for one match.
  static constexpr double kForgedBurst = 10;
  static constexpr double kForgedPerMinute = 10;
  // True when `request` is for the matchmaker (then `reply` has been set).
  bool Handle(const HttpRequest& request, HttpResponse& reply);
  // Forgets the matches whose host went silent; the server calls it every second.
  void RemoveSilent() { store_.RemoveExpired(); }

 private:
  HttpResponse List(const HttpRequest& request);
  HttpResponse Create(const HttpRequest& request);
  // A create that asks for a dedicated server: a seat on a registered one with room.
  HttpResponse HandOutServer(const nlohmann::json& body, const std::string& remoteAddress);
  HttpResponse Join(uint64_t id, const HttpRequest& request);
  HttpResponse Heartbeat(uint64_t id, const HttpRequest& request);
  HttpResponse Remove(uint64_t id, const HttpRequest& request);
  // Refuses a heartbeat or removal beyond its budgets (true: `reply` is set).
  bool HostCallRefused(uint64_t id, const HttpRequest& request, HttpResponse& reply);
  // The token hash of match `id` (empty: no such match), from memory when it can.
  std::string KnownTokenHash(uint64_t id);
  void RememberHost(uint64_t id, const std::string& tokenHash);
  // The match `id` when the request carries its host token, else the refusal in `refusal`.
  std::optional<MatchRecord> HostedMatch(uint64_t id, const HttpRequest& request, HttpResponse& refusal);

  const ServerConfig& config_;
  MatchStore& store_;
  AddressRate rate_;
  AddressRate hostRate_;    // heartbeats and removals, by peer address
  AddressRate matchRate_;   // the host's own calls, by match id
  AddressRate forgedRate_;  // ones whose token or match id did not check out, by peer address
  AddressRate forgedMatchRate_;  // the same, by match id
  std::mutex hostsMutex_;
  std::unordered_map<uint64_t, std::string> knownHosts_;  // match id -> its token hash
};

// The store's bounds from tanks-server's settings.
inline MatchRules MatchRulesOf(const ServerConfig& config) {
  return {config.matchHostTimeoutSeconds, config.matchJoinHoldSeconds, config.matchHoldsPerAddress};
}

}  // namespace server
