/*
 * Answers the HTTP calls under /matchmaker/matches: list, create, join, heartbeat and remove.
 * Handle routes by path and method after the rate checks; the methods behind it check the fields,
 * ask the match store and turn its status into an HTTP answer. Host calls pass two gates:
 * HostCallRefused before routing, then HostedMatch within Heartbeat and Remove, which checks the
 * host token. Both gates share the budgets for refused calls and the remembered token hashes,
 * which have their own mutex.
 */
#include "server/matchmaker.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "server/json_reply.h"
#include "server/request_fields.h"
#include "server/secrets.h"

namespace server {

namespace {

using nlohmann::json;

// Together these bound the skip passed to the store: page 1000000 at size 100 skips 100000000
// matches, well within long long.
constexpr int kMaxPageSize = 100;
constexpr int kMaxPage = 1000000;

// The public form of a match: the token hash stays out, and the page port appears only for a
// dedicated server that has one.
json Describe(const MatchRecord& m) {
  json j = {{"networkId", m.id}, {"name", m.name}, {"size", m.size}, {"players", m.players},
            {"address", m.address}, {"port", m.port}};
  if (m.dedicated) {
    j["dedicated"] = true;
    if (m.webPort) j["webPort"] = m.webPort;
  }
  return j;
}

// Text that JSON can carry: a filter that is not valid UTF-8 is part of no match name.
bool IsUtf8(const std::string& s) {
  // With its default error handler nlohmann's dump throws on bytes that are not UTF-8, so a trial
  // dump serves as the check.
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}


}  // namespace

// Returns false only for a path outside this prefix, so the caller can offer the request to
// another handler; true means reply is filled, be it with a refusal.
bool Matchmaker::Handle(const HttpRequest& request, HttpResponse& reply) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  static const std::string kRoot = "/matchmaker/matches";
  if (path.rfind(kRoot, 0) != 0) return false;
  const std::string& m = request.method;
  std::string rest = path.substr(kRoot.size());
  // Listing, creating and joining are what a flood would repeat; a host's heartbeat and
  // removal have their own budgets (HostCallRefused).
  const bool hostCall = rest.ends_with("/heartbeat") || (m == "DELETE" && !rest.empty());
  if (!hostCall && !rate_.Take(request.remoteAddress)) {
    reply = Error(429, "too many matchmaker requests from this address; try again in a minute");
    return true;
  }
  if (rest.empty()) {
    if (m == "GET") reply = List(request);
    else if (m == "POST") reply = Create(request);
    else reply = Error(405, "use GET or POST");
    return true;
  }
  // "/<id>" or "/<id>/join" or "/<id>/heartbeat"
  if (rest[0] != '/') {
    reply = Error(404, "not found");
    return true;
  }
  rest = rest.substr(1);
  // For "7/join" the id is "7" and the action "join"; for "7" no slash is found, and substr up to
  // npos takes the whole text.
  const size_t slash = rest.find('/');
  const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
  auto id = ToInt(rest.substr(0, slash), 0, std::numeric_limits<long long>::max());
  if (!id) {
    reply = Error(404, "no such match");
    return true;
  }
  const uint64_t mid = static_cast<uint64_t>(*id);
  if (hostCall && HostCallRefused(mid, request, reply)) return true;
  // The slash test tells "7" from "7/": both have an empty action, but the second is answered as
  // not found.
  if (action.empty() && slash == std::string::npos)
    reply = m == "DELETE" ? Remove(mid, request) : Error(405, "use DELETE");
  else if (action == "join" || action == "heartbeat")
    reply = m != "POST" ? Error(405, "use POST")
            : action == "join" ? Join(mid, request) : Heartbeat(mid, request);
  else
    reply = Error(404, "not found");
  return true;
}

// Reads the query pair by pair over the defaults page 0, size 20 and domain 0. A repeated key
// keeps its last value, while an unknown key or a value out of range refuses the whole request.
HttpResponse Matchmaker::List(const HttpRequest& request) {
  long long page = 0, size = 20, domain = 0;
  std::string name;
  const size_t q = request.target.find('?');
  if (q != std::string::npos) {
    std::string_view query(request.target);
    query.remove_prefix(q + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      const size_t eq = pair.find('=');
      const std::string key(pair.substr(0, eq));
      auto value = DecodeQueryValue(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
      if (!value) return Error(400, "malformed query: bad escape in " + key);
      std::optional<long long> n;
      if (key == "page") {
        if (!(n = ToInt(*value, 0, kMaxPage))) return Error(400, "page must be 0 to 1000000");
        page = *n;
      } else if (key == "size") {
        if (!(n = ToInt(*value, 1, kMaxPageSize))) return Error(400, "size must be 1 to 100");
        size = *n;
      } else if (key == "domain") {
        if (!(n = ToInt(*value, 0, kMaxDomain))) return Error(400, "domain must be 0 to 1023");
        domain = *n;
      } else if (key == "name") {
        if (!GoodName(*value)) return Error(400, "name: at most 64 bytes of printable text");
        name = *value;
      } else {
        return Error(400, "unknown query parameter " + key);
      }
    }
  }
  json list = json::array();
  // Answered as an empty list rather than an error, and without asking the store.
  if (!IsUtf8(name)) return Json(200, {{"matches", list}});
  // Pages count from 0: page 2 at size 50 skips 100 matches.
  auto found = store_.List({static_cast<int>(domain), name, page * size, static_cast<int>(size)});
  if (!found) return StorageFault();
  for (const MatchRecord& match : *found) list.push_back(Describe(match));
  return Json(200, {{"matches", list}});
}

// Opens a match hosted by the caller or, with dedicated true, hands out a seat on a fleet server
// instead. The fields are checked before the store is asked, so a bad request leaves no record.
HttpResponse Matchmaker::Create(const HttpRequest& request) {
  HttpResponse refusal;
  auto j = BodyObject(request.body, refusal);
  if (!j) return refusal;
  if (j->contains("dedicated")) {
    if (!(*j)["dedicated"].is_boolean()) return Error(400, "dedicated must be true or false");
    if ((*j)["dedicated"].get<bool>()) return HandOutServer(*j, request.remoteAddress);
  }
  MatchRecord match;
  if (!ReadName(*j, match.name, refusal)) return refusal;
  auto size = IntField(*j, "size", 2, config_.maxMatchSize, std::nullopt);
  if (!size) return Error(400, "size must be 2 to " + std::to_string(config_.maxMatchSize));
  auto port = ReadPort(*j, refusal);
  if (!port) return refusal;
  auto domain = ReadDomain(*j, refusal);
  if (!domain) return refusal;
  if (j->contains("advertised")) {
    if (!(*j)["advertised"].is_boolean()) return Error(400, "advertised must be true or false");
    match.advertised = (*j)["advertised"].get<bool>();
  }
  if (j->contains("address")) {
    const json& a = (*j)["address"];
    if (!a.is_string()) return Error(400, "address must be an IPv4 address");
    const std::string text = a.get<std::string>();
    if (!text.empty() && !IsIpv4(text)) return Error(400, "address must be an IPv4 address");
    // Players are sent to the host's address: it must be the one the request comes from.
    if (!text.empty() && text != request.remoteAddress)
      return Error(403, "the host address must be the address of the host's request");
  }
  match.size = static_cast<int>(*size);
  match.port = *port;
  match.domain = *domain;
  // Taken from the request even when the body names an address; the body's can only confirm it.
  match.address = request.remoteAddress;
  // The plain token leaves once, in the answer below. The store and knownHosts_ get only its hash,
  // so a lost token cannot be read back from them.
  const std::string token = RandomToken();
  match.tokenHash = Sha256Hex(token);
  switch (store_.Create(match, config_.matchesPerAddress, config_.maxMatches)) {
    case MatchStore::Status::Done: break;
    case MatchStore::Status::AddressFull:
      return Error(429, "this address already hosts " + std::to_string(config_.matchesPerAddress) + " matches");
    case MatchStore::Status::StoreFull: return Error(503, "the matchmaker is full; try again later");
    default: return StorageFault();
  }
  // Has to follow a successful Create, because the store writes the new id into the record.
  RememberHost(match.id, match.tokenHash);
  return Json(201, {{"networkId", match.id}, {"hostToken", token}, {"address", match.address},
                    {"port", match.port}});
}

// The store picks the server and holds the seat for the caller's address. No host token is issued,
// since the caller does not become a host.
HttpResponse Matchmaker::HandOutServer(const nlohmann::json& j, const std::string& remoteAddress) {
  HttpResponse refusal;
  auto domain = ReadDomain(j, refusal);
  if (!domain) return refusal;
  auto version = ReadVersion(j, refusal);
  if (!version) return refusal;
  MatchRecord server;
  switch (store_.TakeDedicatedSeat(*domain, *version, remoteAddress, server)) {
    case MatchStore::Status::Done: break;
    // A lack of room is a passing state, hence 503 and not 404.
    case MatchStore::Status::NotFound: return Error(503, "no dedicated server has room; try again later");
    default: return StorageFault();
  }
  json answer = {{"networkId", server.id}, {"address", server.address}, {"port", server.port},
                 {"dedicated", true}};
  if (server.webPort) answer["webPort"] = server.webPort;
  return Json(200, answer);
}

// The caller's address goes along because the store limits held seats per address. The answer only
// tells the player where to connect; nothing is sent to the host here.
HttpResponse Matchmaker::Join(uint64_t id, const HttpRequest& request) {
  HttpResponse refusal;
  auto j = BodyObject(request.body, refusal);
  if (!j) return refusal;
  auto domain = ReadDomain(*j, refusal);
  if (!domain) return refusal;
  MatchRecord match;
  switch (store_.Join(id, *domain, request.remoteAddress, match)) {
    case MatchStore::Status::Done: break;
    // A match of another domain is not there for this player at all.
    case MatchStore::Status::NotFound: return Error(404, "no such match");
    case MatchStore::Status::Full: return Error(409, "the match is full");
    default: return StorageFault();
  }
  json answer = {{"networkId", match.id}, {"address", match.address}, {"port", match.port}};
  // A page joins a dedicated server at its WebSocket port, as the listing showed it.
  if (match.dedicated && match.webPort) answer["webPort"] = match.webPort;
  return Json(200, answer);
}

// Returns true, with reply filled, when the call must stop here. False is no proof of the token:
// HostedMatch still checks it, and it is HostedMatch that charges the two refused-call budgets
// asked about here.
bool Matchmaker::HostCallRefused(uint64_t id, const HttpRequest& request, HttpResponse& reply) {
  // An address that keeps guessing, or a match many guess at, is answered only for the
  // match's own host's token, known from an earlier call: the guesses no longer reach the
  // store, and a host behind the same address as a guesser (one home router, one campus NAT)
  // beats on.
  const bool addressGuessing = !forgedRate_.Left(request.remoteAddress);
  if (addressGuessing || !forgedMatchRate_.Left(std::to_string(id))) {
    const std::string token = request.Header("x-host-token");
    const std::string known = KnownTokenHash(id);
    // An empty known hash (no such match, a storage fault or a dedicated server) is refused as
    // well, since no token can be proven against it.
    if (token.empty() || known.empty() || !SecretEquals(Sha256Hex(token), known)) {
      reply = Error(429, addressGuessing ? "too many refused host calls from this address; try again in a minute"
                                         : "too many refused host calls for this match; try again in a minute");
      return true;
    }
  }
  // Reached only by calls that passed the check above, so a blocked guesser does not use up the
  // budget a host at the same address needs.
  if (!hostRate_.Take(request.remoteAddress)) {
    reply = Error(429, "too many heartbeats from this address; try again in a minute");
    return true;
  }
  return false;
}

std::string Matchmaker::KnownTokenHash(uint64_t id) {
  {
    // Released before the store lookup below, so a slow store does not hold up other host calls.
    std::lock_guard lock(hostsMutex_);
    auto known = knownHosts_.find(id);
    if (known != knownHosts_.end()) return known->second;
  }
  // Once per match (created through another node, or not heartbeat here yet): the guesses
  // that follow are answered from memory.
  MatchRecord match;
  if (store_.Find(id, match) != MatchStore::Status::Done) return {};
  RememberHost(id, match.tokenHash);
  return match.tokenHash;
}

void Matchmaker::RememberHost(uint64_t id, const std::string& tokenHash) {
  std::lock_guard lock(hostsMutex_);
  // Bounded by the store's own bound on matches; a forgotten entry only costs a lookup.
  if (knownHosts_.size() >= static_cast<size_t>(config_.maxMatches)) knownHosts_.clear();
  knownHosts_[id] = tokenHash;
}

// Loads the match and returns it only to a caller with its host token; otherwise refusal holds the
// answer.
std::optional<MatchRecord> Matchmaker::HostedMatch(uint64_t id, const HttpRequest& request,
                                                   HttpResponse& refusal) {
  MatchRecord match;
  const MatchStore::Status status = store_.Find(id, match);
  if (status != MatchStore::Status::Done) {
    // An unknown id counts as a guess against both the address and the id. A storage fault does
    // not, as it says nothing about the caller.
    if (status == MatchStore::Status::NotFound) {
      forgedRate_.Take(request.remoteAddress);
      forgedMatchRate_.Take(std::to_string(id));
    }
    refusal = status == MatchStore::Status::NotFound ? Error(404, "no such match") : StorageFault();
    return std::nullopt;
  }
  // A dedicated server has no host token: the fleet's own calls keep it (fleet.h).
  const std::string token = request.Header("x-host-token");
  if (token.empty() || match.tokenHash.empty() || !SecretEquals(Sha256Hex(token), match.tokenHash)) {
    forgedRate_.Take(request.remoteAddress);
    forgedMatchRate_.Take(std::to_string(id));
    refusal = Error(403, "only the match's host may do that (X-Host-Token)");
    return std::nullopt;
  }
  // Only a caller with the right token gets this far, so guessers cannot use up the match's own
  // budget below and silence its host.
  RememberHost(id, match.tokenHash);
  // Even the host's own calls are bounded: a host beats every 5 s.
  if (!matchRate_.Take(std::to_string(id))) {
    refusal = Error(429, "too many heartbeats for this match; one every 5 s is enough");
    return std::nullopt;
  }
  return match;
}

HttpResponse Matchmaker::Heartbeat(uint64_t id, const HttpRequest& request) {
  HttpResponse refusal;
  auto j = BodyObject(request.body, refusal);
  if (!j) return refusal;
  auto match = HostedMatch(id, request, refusal);
  if (!match) return refusal;
  // The match's last count is the fallback and its size the upper bound: a match of size 4 takes 1
  // to 4.
  auto players = IntField(*j, "players", 1, match->size, match->players);
  if (!players) return Error(400, "players must be 1 to the match size");
  // The fallback -1 lies outside the accepted range, so the store can tell "not told" from a
  // reported 0.
  auto arrived = IntField(*j, "arrived", 0, std::numeric_limits<int64_t>::max(), -1);
  if (!arrived) return Error(400, "arrived must be a count of players");
  // The host knows who is really there: joins that never arrived or players who left.
  MatchRecord updated;
  switch (store_.Heartbeat(id, static_cast<int>(*players), *arrived, updated)) {
    case MatchStore::Status::Done: return Json(200, Describe(updated));
    // Still possible after HostedMatch found the match: it can expire or be removed between the
    // two store calls.
    case MatchStore::Status::NotFound: return Error(404, "no such match");
    default: return StorageFault();
  }
}

HttpResponse Matchmaker::Remove(uint64_t id, const HttpRequest& request) {
  HttpResponse refusal;
  if (!HostedMatch(id, request, refusal)) return refusal;
  {
    // Must come after HostedMatch, which has just remembered the hash. If the removal below fails,
    // a later host call can fetch it from the store again.
    std::lock_guard lock(hostsMutex_);
    knownHosts_.erase(id);
  }
  switch (store_.Remove(id)) {
    case MatchStore::Status::Done: return Json(200, {{"removed", true}});
    case MatchStore::Status::NotFound: return Error(404, "no such match");
    default: return StorageFault();
  }
}

}  // namespace server
