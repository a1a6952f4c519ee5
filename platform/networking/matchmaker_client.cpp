/*
 * Talks to a matchmaker over HTTP with JSON bodies and keeps the match this device hosts listed
 * there. Answers pass through Send, are checked by ReadMatch and reach the caller through its
 * handler. CreateMatch stores the id, token and request of a hosted match; Tick sends heartbeats
 * with them, and Relist posts the stored request again when the matchmaker has forgotten the
 * match. StopHosting ends this, also on destruction.
 */
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/matchmaker.h"

namespace platform {

namespace {

using nlohmann::json;

// Works byte by byte: a space (0x20) becomes %20. The loop variable is unsigned because
// std::isalnum must not get a negative value and c >> 4 has to stay within the 16 digits.
std::string UrlEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Why a request failed: the matchmaker's own error text when it sent one.
std::string Reason(const HttpResponse& r) {
  // With exceptions switched off, a body that is not JSON parses to a discarded value, which is no
  // object, so r.error is used instead.
  json j = json::parse(r.body, nullptr, false);
  if (j.is_object() && j["error"].is_string()) return j["error"].get<std::string>();
  return r.error.empty() ? "the matchmaker sent an answer it cannot read" : r.error;
}

// A match description from the matchmaker; false when a field is missing or out of range.
bool ReadMatch(const json& j, MatchInfo& m) {
  if (!j.is_object()) return false;
  // A missing key passes, but a wrong type or a value outside lo..hi fails the whole match. The
  // check comes before the cast, so a port of 70000 is refused rather than narrowed.
  auto integer = [&](const char* key, long long lo, long long hi, auto& out) {
    if (!j.contains(key)) return true;  // optional fields keep their default
    const json& v = j[key];
    if (!v.is_number_integer()) return false;
    long long n = v.get<long long>();
    if (n < lo || n > hi) return false;
    out = static_cast<std::remove_reference_t<decltype(out)>>(n);
    return true;
  };
  // The one required field; -1 or a quoted number fails. Text and boolean fields of the wrong type
  // are merely ignored. After a false return, m may be partly filled.
  if (!j.contains("networkId") || !j["networkId"].is_number_unsigned()) return false;
  m.networkId = j["networkId"].get<uint64_t>();
  if (j.contains("name") && j["name"].is_string()) m.name = j["name"].get<std::string>();
  if (j.contains("address") && j["address"].is_string()) m.address = j["address"].get<std::string>();
  if (j.contains("dedicated") && j["dedicated"].is_boolean()) m.dedicated = j["dedicated"].get<bool>();
  if (j.contains("webPort") && !integer("webPort", 0, 65535, m.webPort)) return false;
  return integer("size", 0, 1 << 20, m.size) && integer("players", 0, 1 << 20, m.players) &&
         integer("port", 0, 65535, m.port);
}

}  // namespace

MatchmakerClient::MatchmakerClient(HttpClient& http, std::string baseUrl)
    : http_(http), baseUrl_(std::move(baseUrl)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

MatchmakerClient::~MatchmakerClient() {
  // Cancelling comes first: the callbacks use this object, and the removal that StopHosting sends
  // below must not be cancelled with them.
  for (HttpRequestId id : pending_) http_.Cancel(id);
  // A host that quits unlists its match before it goes, so nobody is sent to a dead port;
  // the removal is short (kUnlistTimeoutSeconds) and its answer is not needed.
  if (hosting()) {
    StopHosting();
    http_.WaitIdle();
  }
}

HttpRequestId MatchmakerClient::Send(HttpRequest request, std::function<void(const HttpResponse&)> done) {
  // The callback needs the id that http_.Send returns only afterwards, so both share it through
  // this pointer. The callback must not run before that id is stored, or it would erase 0 instead.
  auto id = std::make_shared<HttpRequestId>(0);
  *id = http_.Send(std::move(request), [this, id, done = std::move(done)](const HttpResponse& r) {
    pending_.erase(*id);
    done(r);
  });
  pending_.insert(*id);
  return *id;
}

void MatchmakerClient::ListMatches(int page, int pageSize, const std::string& nameFilter, int domain,
                                   ListMatchesHandler done) {
  HttpRequest request;
  request.url = baseUrl_ + "/matchmaker/matches?page=" + std::to_string(page) + "&size=" +
                std::to_string(pageSize) + "&domain=" + std::to_string(domain);
  if (!nameFilter.empty()) request.url += "&name=" + UrlEncode(nameFilter);
  Send(std::move(request), [done = std::move(done)](const HttpResponse& r) {
    if (!r.ok()) return done(false, Reason(r), nullptr);
    json j = json::parse(r.body, nullptr, false);
    if (!j.is_object()) return done(false, "the matchmaker sent an answer it cannot read", nullptr);
    // Success without a list: the handler gets a null pointer here although the first argument is
    // true.
    if (!j.contains("matches") || !j["matches"].is_array()) return done(true, "", nullptr);
    std::vector<MatchInfo> matches;
    for (const json& entry : j["matches"]) {
      MatchInfo m;
      if (ReadMatch(entry, m)) matches.push_back(std::move(m));
    }
    // The list lives on this callback's stack: a handler that wants it later has to copy it.
    done(true, "", &matches);
  });
}

void MatchmakerClient::CreateMatch(const CreateMatchRequest& create, MatchHandler done) {
  HttpRequest request;
  request.method = "POST";
  request.url = baseUrl_ + "/matchmaker/matches";
  if (create.dedicated) {
    request.body = json{{"dedicated", true}, {"domain", create.domain}, {"version", create.version}}.dump();
    Send(std::move(request), [done = std::move(done)](const HttpResponse& r) {
      MatchInfo m;
      if (!r.ok()) return done(false, Reason(r), m);
      if (!ReadMatch(json::parse(r.body, nullptr, false), m) || m.address.empty() || m.port == 0)
        return done(false, "the matchmaker sent an answer it cannot read", m);
      m.dedicated = true;
      done(true, "", m);
    });
    return;
  }
  request.body = json{{"name", create.name}, {"size", create.size}, {"advertised", create.advertised},
                      {"port", create.hostPort}, {"domain", create.domain}}
                     .dump();
  const int size = create.size;
  // The request is copied, not moved, as the callback keeps it for listing_, which Relist sends
  // again.
  Send(request, [this, request, size, done = std::move(done)](const HttpResponse& r) {
    MatchInfo m;
    if (!r.ok()) return done(false, Reason(r), m);
    json j = json::parse(r.body, nullptr, false);
    // ReadMatch has to stand first: it refuses anything but an object, and other JSON values
    // cannot be indexed by key.
    if (!ReadMatch(j, m) || !j["hostToken"].is_string())
      return done(false, "the matchmaker sent an answer it cannot read", m);
    m.size = size;
    m.players = 1;
    // A device hosts one match: a new one replaces the old listing.
    if (hosting()) StopHosting();
    // Stored only after StopHosting, which needs the old id and token for its removal request and
    // then clears them.
    hostedId_ = m.networkId;
    hostToken_ = j["hostToken"].get<std::string>();
    listing_ = request;
    nextHeartbeat_ = -1;
    done(true, "", m);
  });
}

void MatchmakerClient::JoinMatch(uint64_t networkId, int domain, MatchHandler done) {
  HttpRequest request;
  request.method = "POST";
  request.url = baseUrl_ + "/matchmaker/matches/" + std::to_string(networkId) + "/join";
  request.body = json{{"domain", domain}}.dump();
  Send(std::move(request), [done = std::move(done)](const HttpResponse& r) {
    MatchInfo m;
    if (!r.ok()) return done(false, Reason(r), m);
    if (!ReadMatch(json::parse(r.body, nullptr, false), m) || m.address.empty() || m.port == 0)
      return done(false, "the matchmaker sent an answer it cannot read", m);
    done(true, "", m);
  });
}

void MatchmakerClient::Tick(double now, int players, int64_t arrived) {
  if (!hosting() || heartbeatInFlight_) return;
  if (nextHeartbeat_ < 0) nextHeartbeat_ = now + kHeartbeatSeconds;
  if (now < nextHeartbeat_) return;
  // Counted from now, not from the missed time, so a long pause costs one heartbeat and no burst.
  nextHeartbeat_ = now + kHeartbeatSeconds;
  if (hostedId_ == 0) return Relist();
  HttpRequest request;
  request.method = "POST";
  request.url = baseUrl_ + "/matchmaker/matches/" + std::to_string(hostedId_) + "/heartbeat";
  request.headers = {{"X-Host-Token", hostToken_}};
  json beat = {{"players", std::max(players, 1)}};
  if (arrived >= 0) beat["arrived"] = arrived;
  request.body = beat.dump();
  heartbeatInFlight_ = true;
  // Compared with hostedId_ when the answer comes, so a late 404 for an old match cannot unlist a
  // newer one.
  const uint64_t id = hostedId_;
  Send(std::move(request), [this, id](const HttpResponse& r) {
    heartbeatInFlight_ = false;
    if (hostedId_ != id) return;  // stopped or replaced meanwhile
    // Gone from the matchmaker (it restarted, or thought us silent): list the match again.
    if (r.status == 404) {
      LogWarning("The matchmaker no longer lists this match: listing it again.");
      // Id 0 with listing_ kept is the unlisted state: if this relisting fails, Tick tries again
      // after the interval.
      hostedId_ = 0;
      hostToken_.clear();
      Relist();
    } else {
      Heard(r);
    }
  });
}

void MatchmakerClient::Relist() {
  heartbeatInFlight_ = true;
  Send(listing_, [this](const HttpResponse& r) {
    heartbeatInFlight_ = false;
    if (!relisting()) return;  // stopped meanwhile
    json j = json::parse(r.body, nullptr, false);
    MatchInfo m;
    if (!r.ok() || !ReadMatch(j, m) || !j["hostToken"].is_string()) {
      // A good status with unusable content is passed on as a failure, otherwise Heard would
      // report that the matchmaker works again.
      Heard(r.ok() ? HttpResponse{0, "the matchmaker sent an answer it cannot read", ""} : r);
      return;  // the next tick tries again
    }
    hostedId_ = m.networkId;
    hostToken_ = j["hostToken"].get<std::string>();
    LogInfo("The match is listed again on the matchmaker as " + std::to_string(hostedId_) + ".");
    Heard(r);
  });
}

void MatchmakerClient::Heard(const HttpResponse& r) {
  // A matchmaker that is down for an hour costs one line, not one every heartbeat.
  if (!r.ok() && !failing_) LogWarning("Matchmaker heartbeat failed: " + Reason(r) + " (retrying quietly).");
  if (r.ok() && failing_) LogInfo("The matchmaker answers heartbeats again.");
  // Only a change is logged: three failures and then a success give one warning and one info line.
  failing_ = !r.ok();
}

void MatchmakerClient::StopHosting() {
  if (!hosting()) return;
  listing_ = {};
  failing_ = false;
  if (hostedId_ == 0) {  // not listed at the moment: nothing to remove
    heartbeatInFlight_ = false;
    return;
  }
  HttpRequest request;
  request.method = "DELETE";
  request.url = baseUrl_ + "/matchmaker/matches/" + std::to_string(hostedId_);
  request.headers = {{"X-Host-Token", hostToken_}};
  request.timeoutSeconds = kUnlistTimeoutSeconds;
  // The request already holds the id and token. Clearing them before Send makes a late heartbeat
  // answer fail its id check.
  hostedId_ = 0;
  hostToken_.clear();
  heartbeatInFlight_ = false;
  Send(std::move(request), [](const HttpResponse& r) {
    if (!r.ok()) LogWarning("Could not remove the match from the matchmaker: " + Reason(r));
  });
}

}  // namespace platform
