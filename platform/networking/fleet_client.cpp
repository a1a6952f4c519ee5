/*
 * Keeps one game server listed with a fleet service over HTTP, with JSON bodies. Tick() drives it
 * with at most one request in flight: it registers until an answer brings a server id, then sends
 * heartbeats with the player count. Answers pass through Heard(), which moves to the next base URL
 * when a node gives no answer and keeps the log quiet during a long failure. The destructor takes
 * the server off the list again.
 */
#include <nlohmann/json.hpp>

#include "platform/fleet.h"
#include "platform/log.h"

namespace platform {

namespace {

using nlohmann::json;

std::string Reason(const HttpResponse& r) {
  json j = json::parse(r.body, nullptr, false);
  // An unparsable body gives a discarded value rather than an exception, and a missing "error"
  // reads as null, so both fall through to the transport's own error text.
  if (j.is_object() && j["error"].is_string()) return j["error"].get<std::string>();
  return r.error.empty() ? "an answer it cannot read" : r.error;
}

}  // namespace

FleetClient::FleetClient(HttpClient& http, const std::string& baseUrls, std::string key, FleetRegistration registration)
    : http_(http), key_(std::move(key)), registration_(std::move(registration)) {
  // Splits on commas and drops trailing slashes and empty pieces: "a/,,b" gives "a" and "b". The
  // last piece sets start to size + 1, which ends the loop.
  for (size_t start = 0; start <= baseUrls.size();) {
    size_t comma = baseUrls.find(',', start);
    if (comma == std::string::npos) comma = baseUrls.size();
    std::string url = baseUrls.substr(start, comma - start);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!url.empty()) baseUrls_.push_back(url);
    start = comma + 1;
  }
  if (baseUrls_.empty()) baseUrls_.push_back("");
}

FleetClient::~FleetClient() {
  // The pending callback captures this, so it must not outlive the object.
  if (inFlight_) http_.Cancel(inFlight_);
  if (serverId_ == 0) return;
  // Off the list before the port closes, so no player is sent to a server that is gone.
  HttpRequest remove = Request("DELETE", "/fleet/servers/" + std::to_string(serverId_), "");
  remove.timeoutSeconds = kRemoveTimeoutSeconds;
  http_.Send(std::move(remove), [](const HttpResponse& r) {
    if (!r.ok()) LogWarning("Could not leave the fleet: " + Reason(r));
  });
  http_.WaitIdle();
}

HttpRequest FleetClient::Request(const std::string& method, const std::string& path, std::string body) const {
  HttpRequest request;
  request.method = method;
  // The base URL is read for each request, so a retry goes to the node Heard() has moved to.
  request.url = baseUrl() + path;
  request.headers = {{"X-Fleet-Key", key_}};
  request.body = std::move(body);
  return request;
}

void FleetClient::Tick(double now, int players, int64_t arrived) {
  if (inFlight_) return;
  if (serverId_ == 0) {
    if (now >= nextTry_) Register(now);
    return;
  }
  // A changed count brings the heartbeat forward, but not before soonestBeat_, so players coming
  // and going cannot cause a request every tick.
  const bool changed = players != sentPlayers_ && now >= soonestBeat_;
  if (now >= nextBeat_ || changed) Beat(now, players, arrived);
}

void FleetClient::Register(double now) {
  const FleetRegistration& g = registration_;
  json body = {{"port", g.port}, {"domain", g.domain}, {"capacity", g.capacity}, {"version", g.version}};
  if (g.webPort) body["webPort"] = g.webPort;
  if (!g.address.empty()) body["address"] = g.address;
  if (!g.name.empty()) body["name"] = g.name;
  nextTry_ = now + kRetrySeconds;
  inFlight_ = http_.Send(Request("POST", "/fleet/servers", body.dump()), [this, now](const HttpResponse& r) {
    inFlight_ = 0;
    json j = json::parse(r.body, nullptr, false);
    if (!r.ok() || !j.is_object() || !j["serverId"].is_number_unsigned()) {
      // Asked before Heard(), which raises unanswered_ and would shift the result by one.
      if (NextNodeAtOnce(r)) nextTry_ = 0;
      Heard(r.ok() ? HttpResponse{r.status, "an answer it cannot read", r.body} : r, "registration");
      return;  // tried again after kRetrySeconds
    }
    serverId_ = j["serverId"].get<uint64_t>();
    sentPlayers_ = -1;  // the first heartbeat follows at once with the real count
    nextBeat_ = now;
    LogInfo("In the fleet at " + baseUrl() + " as server " + std::to_string(serverId_) + " (room for " +
            std::to_string(registration_.capacity) + " players, port " + std::to_string(registration_.port) + ").");
    Heard(r, "registration");
  });
}

void FleetClient::Beat(double now, int players, int64_t arrived) {
  nextBeat_ = now + kHeartbeatSeconds;
  soonestBeat_ = now + kSoonestHeartbeatSeconds;
  sentPlayers_ = players;
  const uint64_t id = serverId_;
  inFlight_ = http_.Send(Request("POST", "/fleet/servers/" + std::to_string(id) + "/heartbeat",
                                 (arrived >= 0 ? json{{"players", players}, {"arrived", arrived}}
                                               : json{{"players", players}}).dump()),
                         [this, id](const HttpResponse& r) {
                           inFlight_ = 0;
                           // An answer about an id no longer held must not touch the present
                           // registration.
                           if (serverId_ != id) return;
                           if (r.status == 404) {
                             // The list forgot us (restart, or a long silence): register again.
                             LogWarning("The fleet no longer lists this server: registering again.");
                             serverId_ = 0;
                             nextTry_ = 0;
                             return;
                           }
                           if (!r.ok()) sentPlayers_ = -1;  // send the count again next time
                           if (NextNodeAtOnce(r)) nextBeat_ = 0;
                           Heard(r, "heartbeat");
                         });
}

// With three nodes and none answering, unanswered_ is 0, 1, then 2 here: the first two failures
// retry at once, the third waits the normal interval. That pace holds until some node answers and
// Heard() resets the count.
bool FleetClient::NextNodeAtOnce(const HttpResponse& r) const {
  // Each node once in a row; with none answering, the usual pace (no storm of requests).
  return r.status == 0 && baseUrls_.size() > 1 && unanswered_ + 1 < baseUrls_.size();
}

void FleetClient::Heard(const HttpResponse& r, const char* what) {
  // Any HTTP status counts as an answer, even an error, so only silence changes the node.
  if (r.status != 0) unanswered_ = 0;
  if (r.status == 0 && baseUrls_.size() > 1) {
    ++unanswered_;
    const std::string& gone = baseUrl();
    current_ = (current_ + 1) % baseUrls_.size();
    if (!failing_)
      LogWarning("Fleet: " + gone + " does not answer (" + r.error + "): going on with " + baseUrl() + ".");
    // Every node in turn without an answer: say so once, as below.
    if (unanswered_ < baseUrls_.size()) return;
  }
  if (!r.ok() && !failing_) LogWarning(std::string("Fleet ") + what + " failed: " + Reason(r) + " (retrying quietly).");
  if (r.ok() && failing_) LogInfo("The fleet answers again.");
  // Set only by outcomes that get this far: a switch within the first round returns earlier, so
  // each new node tried is still logged.
  failing_ = !r.ok();
}

}  // namespace platform
