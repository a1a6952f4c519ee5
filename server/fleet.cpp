/*
 * Answers the HTTP calls with which dedicated servers are listed, kept alive and taken off. Handle
 * claims the path, checks the key, then picks an operation from the rest of the path and the
 * method. Register builds a dedicated MatchRecord and has the store create it; its id is what
 * later calls carry in their path. Heartbeat and Remove go through Member first, so they act only
 * on dedicated records. Helpers that return nothing leave the answer in `refusal`, which the
 * caller passes on. The class holds only references, to the configuration and the store.
 */
#include "server/fleet.h"

#include <limits>

#include "server/json_reply.h"
#include "server/request_fields.h"
#include "server/secrets.h"

namespace server {

using nlohmann::json;

bool Fleet::Handle(const HttpRequest& request, HttpResponse& reply) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  static const std::string kRoot = "/fleet/servers";
  // Only a prefix test: "/fleet/serversx" is claimed here too and gets its 404 from the check for
  // '/' below.
  if (path.rfind(kRoot, 0) != 0) return false;
  const std::string key = request.Header("x-fleet-key");
  // The key is checked before method and id, so a caller without it gets 403 whatever path under
  // the root it asks for.
  if (config_.fleetKey.empty() || key.empty() || !SecretEquals(key, config_.fleetKey)) {
    reply = Error(403, "fleet calls need the fleet key (X-Fleet-Key)");
    return true;
  }
  const std::string& m = request.method;
  std::string rest = path.substr(kRoot.size());
  if (rest.empty()) {
    reply = m == "POST" ? Register(request) : Error(405, "use POST");
    return true;
  }
  if (rest[0] != '/') {
    reply = Error(404, "not found");
    return true;
  }
  rest = rest.substr(1);
  const size_t slash = rest.find('/');
  // For "7/heartbeat" the slash is at 1, so "7" is the id and "heartbeat" the action. Without a
  // slash substr takes the whole rest. The lower bound 0 keeps the cast to unsigned from changing
  // the value.
  auto id = ToInt(rest.substr(0, slash), 0, std::numeric_limits<long long>::max());
  if (!id) {
    reply = Error(404, "no such server");
    return true;
  }
  const uint64_t sid = static_cast<uint64_t>(*id);
  if (slash == std::string::npos)
    reply = m == "DELETE" ? Remove(sid) : Error(405, "use DELETE");
  else if (rest.substr(slash + 1) == "heartbeat")
    reply = m == "POST" ? Heartbeat(sid, request) : Error(405, "use POST");
  else
    reply = Error(404, "not found");
  return true;
}

// Each field is checked before the store is touched, so a refused registration leaves no record
// behind.
HttpResponse Fleet::Register(const HttpRequest& request) {
  HttpResponse refusal;
  auto j = BodyObject(request.body, refusal);
  if (!j) return refusal;
  MatchRecord server;
  server.dedicated = true;
  server.players = 0;
  if (!ReadName(*j, server.name, refusal)) return refusal;
  auto capacity = IntField(*j, "capacity", 1, config_.maxMatchSize, std::nullopt);
  if (!capacity) return Error(400, "capacity must be 1 to " + std::to_string(config_.maxMatchSize));
  auto port = ReadPort(*j, refusal);
  if (!port) return refusal;
  auto webPort = IntField(*j, "webPort", 0, 65535, 0);
  if (!webPort) return Error(400, "webPort must be 0 to 65535");
  auto domain = ReadDomain(*j, refusal);
  if (!domain) return refusal;
  auto version = ReadVersion(*j, refusal);
  if (!version) return refusal;
  server.address = request.remoteAddress;
  if (j->contains("address")) {
    // operator[] on a non-const object would insert a missing key, hence the contains test before
    // it.
    const json& a = (*j)["address"];
    if (!a.is_string() || !IsIpv4(a.get<std::string>())) return Error(400, "address must be an IPv4 address");
    server.address = a.get<std::string>();
  }
  server.size = static_cast<int>(*capacity);
  server.port = *port;
  server.webPort = static_cast<int>(*webPort);
  server.domain = *domain;
  server.version = *version;
  switch (store_.Create(server, config_.matchesPerAddress, config_.maxMatches)) {
    case MatchStore::Status::Done: break;
    case MatchStore::Status::StoreFull: return Error(503, "the matchmaker is full; try again later");
    default: return StorageFault();
  }
  return Json(201, {{"serverId", server.id}, {"address", server.address}, {"port", server.port}});
}

std::optional<MatchRecord> Fleet::Member(uint64_t id, HttpResponse& refusal) {
  MatchRecord found;
  const MatchStore::Status status = store_.Find(id, found);
  if (status == MatchStore::Status::Done && found.dedicated) return found;
  // A player's own match is none of the fleet's business.
  refusal = status == MatchStore::Status::Fault ? StorageFault() : Error(404, "no such server");
  return std::nullopt;
}

HttpResponse Fleet::Heartbeat(uint64_t id, const HttpRequest& request) {
  HttpResponse refusal;
  auto j = BodyObject(request.body, refusal);
  if (!j) return refusal;
  auto server = Member(id, refusal);
  if (!server) return refusal;
  // The upper bound comes from the stored record, which is why Member runs first: with a size of
  // 8, 8 players pass and 9 are refused.
  auto players = IntField(*j, "players", 0, server->size, std::nullopt);
  if (!players) return Error(400, "players must be 0 to the server's capacity");
  // -1 lies outside the accepted range, so as the fallback it cannot be mistaken for a reported
  // count.
  auto arrived = IntField(*j, "arrived", 0, std::numeric_limits<int64_t>::max(), -1);
  if (!arrived) return Error(400, "arrived must be a count of players");
  MatchRecord updated;
  switch (store_.Heartbeat(id, static_cast<int>(*players), *arrived, updated)) {
    case MatchStore::Status::Done:
      return Json(200, {{"serverId", updated.id}, {"players", updated.players}, {"capacity", updated.size}});
    // The record can vanish between Member and this call, so NotFound is answered here as well.
    case MatchStore::Status::NotFound: return Error(404, "no such server");
    default: return StorageFault();
  }
}

HttpResponse Fleet::Remove(uint64_t id) {
  HttpResponse refusal;
  // Without this lookup the fleet key could remove a player's own match by its id.
  if (!Member(id, refusal)) return refusal;
  switch (store_.Remove(id)) {
    case MatchStore::Status::Done: return Json(200, {{"removed", true}});
    case MatchStore::Status::NotFound: return Error(404, "no such server");
    default: return StorageFault();
  }
}

}  // namespace server
