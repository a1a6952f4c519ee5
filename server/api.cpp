/*
 * Answers the server's HTTP requests: world time, health, sign-in, player values and event
 * streams. Handle routes by path; sign-ins and logouts go to worker queues, while database
 * requests are served on the calling thread. Read, Write, Change and Listen start with Check,
 * which either refuses or lets the request through and fills in the session of a player. In Write
 * and Change an empty session therefore means the operator, who works on the store directly, while
 * a player's changes go through the economy functions. Sessions are stored and looked up by the
 * hash of their token.
 */
#include "server/api.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "server/economy.h"
#include "server/json_reply.h"
#include "server/secrets.h"
#include "server/world_time.h"

namespace server {

namespace {

using nlohmann::json;

// Wall-clock time, because session expiry is kept in the store and has to mean the same after a
// restart, which a steady clock does not promise.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A JSON number that is exactly a 32-bit integer (not 3.5, not "3", not 2^31).
std::optional<int32_t> Int32(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  // Large positive numbers are held unsigned and have to be tested as such: read as int64_t,
  // 18446744073709551615 would turn into -1 and pass the range check below.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(u);
  }
  auto n = v.get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(n);
}

json ToJson(const DbValue& v) {
  if (auto* n = std::get_if<int32_t>(&v)) return *n;
  return std::get<std::string>(v);
}

// Without a '?' find returns npos, and substr then gives the whole target.
std::string PathOnly(const std::string& target) { return target.substr(0, target.find('?')); }

// The answer `work` gives, or 500 when it throws: a job on a worker thread answers its own
// faults, and the node goes on.
template <typename Work>
HttpResponse Guarded(const char* what, Work&& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    platform::LogError(std::string("tanks-server: ") + what + " failed: " + e.what());
  } catch (...) {
    platform::LogError(std::string("tanks-server: ") + what + " failed with an unknown exception");
  }
  return Error(500, "internal error");
}

}  // namespace

// Local sign-ins and provider sign-ins get queues of their own, so slow provider calls cannot hold
// up local ones. A `maxListeners` of 0 or less becomes 1 << 30, in practice no bound, and a
// negative reserve counts as 0.
Api::Api(const ServerConfig& config, Store& store, ListenerHub& hub)
    : config_(config),
      store_(store),
      hub_(hub),
      google_(config.googleClientId, config.googleKeySetUrl, config.googleIssuers,
              config.providerTimeoutSeconds, config.googleKeyGraceSeconds),
      facebook_(config.facebookGraphUrl, config.facebookAppId, config.facebookAppSecret,
                config.providerTimeoutSeconds),
      accountJobs_(4, 1000),
      providerJobs_(config.providerThreads, static_cast<size_t>(config.providerQueue)),
      listenerQuota_(ListenerLimits{config.maxListeners > 0 ? config.maxListeners : 1 << 30,
                                    std::max(0, config.listenerReserve), config.sessionMaxListeners,
                                    config.accountMaxListeners, config.listenersPerAddress,
                                    config.anonymousMaxListeners}) {}

// Queued jobs hold `this` and use the store and the verifiers, so this has to be called while
// those still exist.
void Api::Stop() {
  providerJobs_.Stop();
  accountJobs_.Stop();
}

// Takes one of the address's waiting places, then queues the provider check. The place must be
// given back exactly once on each way out: when the time ran out in the queue, when the sign-in
// has finished, and when the queue refused the job.
void Api::SignInWithProvider(const std::string& provider, const HttpRequest& request,
                             const std::shared_ptr<Exchange>& exchange) {
  const std::string address = request.remoteAddress;
  {
    std::lock_guard lock(providerMutex_);
    int& waiting = providerCallsByAddress_[address];
    if (waiting >= config_.providerCallsPerAddress) {
      // The lookup above creates an entry at 0. With a limit of 0 the request is refused right
      // there, and without this erase each refused address would stay in the map.
      if (waiting == 0) providerCallsByAddress_.erase(address);
      return exchange->Reply(Error(429, "too many sign-ins from this address are waiting for the "
                                        "identity provider; try again later"));
    }
    ++waiting;
  }
  auto done = [this, address] {
    std::lock_guard lock(providerMutex_);
    auto it = providerCallsByAddress_.find(address);
    // An entry goes when its count reaches 0, so the map holds only addresses that have a sign-in
    // waiting.
    if (it != providerCallsByAddress_.end() && --it->second <= 0) providerCallsByAddress_.erase(it);
  };
  const auto queuedAt = std::chrono::steady_clock::now();
  bool queued = providerJobs_.Post([this, provider, request, exchange, done, queuedAt] {
    // The timeout counts from the arrival of the sign-in: a job that waited it out in the
    // queue is answered at once, and one that waited part of it has the rest for the provider.
    const Deadline deadline = queuedAt + std::chrono::seconds(config_.providerTimeoutSeconds);
    if (!TimeLeft(deadline)) {
      done();
      return exchange->Reply(Error(503, "the identity provider is slow; try again"));
    }
    // Guarded turns an exception into a 500 answer, so `done` below is reached even when the
    // sign-in throws. Otherwise the address would lose that place for good.
    HttpResponse answer = Guarded("sign-in", [&] { return SignIn(provider, request.body, deadline); });
    // The place is free before the answer goes out, so a client that signs in again at once is not
    // counted twice.
    done();
    exchange->Reply(std::move(answer));
  });
  if (!queued) {
    done();
    exchange->Reply(Error(503, "too many sign-ins at once; try again"));
  }
}

void Api::Handle(const HttpRequest& request, const std::shared_ptr<Exchange>& exchange) {
  const std::string path = PathOnly(request.target);
  const std::string& m = request.method;
  auto reply = [&](HttpResponse r) { exchange->Reply(std::move(r)); };

  if (path == "/api/timezone/EST" && m == "GET")
    return reply({200, WorldTimeJson(std::chrono::system_clock::now())});
  if (path == "/health" && m == "GET") return reply(Json(200, {{"ok", true}}));
  if (path.rfind("/auth/", 0) == 0) {
    if (m != "POST") return reply(Error(405, "use POST"));
    // Drops the 6 characters of "/auth/", so "/auth/google" gives "google".
    std::string what = path.substr(6);
    if (what != "signout" && what != "google" && what != "facebook" && what != "local")
      return reply(Error(404, "no such sign-in provider"));
    // Each sign-in may create an account: bounded per address, so nobody fills the storage.
    const double perMinute = config_.signInsPerMinute;
    // The "addr:" prefix keeps these keys apart from the session hashes in the same bucket map. A
    // limit of 6 per minute allows 6 sign-ins at once and then one more every 10 seconds. Logouts
    // are not counted.
    if (what != "signout" && !TakeRequestToken("addr:" + request.remoteAddress, perMinute, perMinute / 60))
      return reply(Error(429, "too many sign-ins from this address; try again later"));
    // Checking a token may wait on Google or Facebook: not on a network thread, and not on
    // the threads of local sign-ins.
    if (what == "google" || what == "facebook") return SignInWithProvider(what, request, exchange);
    // The request and the exchange are captured by value, since Handle returns before the job
    // runs.
    bool queued = accountJobs_.Post([this, what, request, exchange] {
      exchange->Reply(Guarded("sign-in", [&] {
        return what == "signout" ? SignOut(request) : SignIn(what, request.body);
      }));
    });
    if (!queued) reply(Error(503, "too many sign-ins at once; try again"));
    return;
  }
  bool isDb = path.rfind("/db/", 0) == 0;
  bool isListen = path.rfind("/listen/", 0) == 0;
  if (!isDb && !isListen) return reply(Error(404, "not found"));
  // Cuts off "/db/" (4 characters) or "/listen/" (8), so both routes share one path syntax.
  auto cloud = ParseCloudPath(path.substr(isDb ? 4 : 8));
  if (!cloud) return reply(Error(404, "no such database path"));
  if (isListen) {
    if (m != "GET") return reply(Error(405, "use GET"));
    return Listen(*cloud, request, exchange);
  }
  if (m == "GET") return reply(Read(*cloud, request));
  if (m == "PUT") return reply(Write(*cloud, request));
  if (m == "POST") return reply(Change(*cloud, request));
  reply(Error(405, "use GET, PUT or POST"));
}

bool Api::EnsureAccount(const std::string& userId) {
  // Each value on its own: a half-created account gets only what it lacks, and an
  // existing value (a recharge time, a balance) is never reset.
  bool ok = store_.CreateIfMissing(PlayerPath(userId, PathKind::Gold).text, int32_t{0}).has_value();
  // `ok` stands last on purpose: placed first, an earlier failure would skip the creation of this
  // value. A value that exists already counts as success; an empty result is a storage fault.
  ok = store_.CreateIfMissing(PlayerPath(userId, PathKind::Battles).text, int32_t{1}).has_value() && ok;
  ok = store_.CreateIfMissing(PlayerPath(userId, PathKind::BattleTimestamp).text, std::string())
           .has_value() && ok;
  return ok;
}

// Establishes who the user is, completes the account's values, then opens a session. The order
// matters: a failure on the way returns before the session is stored, so no session exists for an
// identity that was refused or an account left incomplete.
HttpResponse Api::SignIn(const std::string& provider, const std::string& body, Deadline deadline) {
  HttpResponse refusal;
  auto j = BodyObject(body, refusal);
  if (!j) return refusal;
  VerifiedIdentity identity;
  std::string newAccountKey;
  if (provider == "google" || provider == "facebook") {
    const char* field = provider == "google" ? "idToken" : "accessToken";
    // Indexing a mutable JSON object adds a null for a missing key, so one test covers both a
    // missing field and one of the wrong type.
    if (!(*j)[field].is_string()) return Error(400, std::string("missing ") + field);
    // A default Deadline{} means that the caller set none, so the timeout starts here.
    // SignInWithProvider passes its own, which already counts the time spent in the queue.
    if (deadline == Deadline{})
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config_.providerTimeoutSeconds);
    const std::string token = (*j)[field].get<std::string>();
    VerifyOutcome outcome = provider == "google" ? google_.Verify(token, deadline)
                                                 : facebook_.Verify(token, deadline);
    if (!outcome.identity) {
      platform::LogInfo("tanks-server: " + provider + " sign-in refused: " + outcome.reason);
      return Error(401, "sign-in refused: " + outcome.reason);
    }
    identity = *outcome.identity;
  } else {
    if (!config_.localSignIn) return Error(403, "local sign-in is switched off");
    // A new account is made only when both fields are absent. A body with just one of them goes to
    // the branch below and gets a 400, so a client that lost half of its credentials is not
    // silently given a fresh account.
    if (!j->contains("userId") && !j->contains("accountKey")) {
      // SignOut recognises local accounts by the "l-" prefix, so the two places have to change
      // together.
      identity.userId = "l-" + RandomToken().substr(0, 32);
      newAccountKey = RandomToken();
      // The store gets only the hash of the key. The key itself goes out once, in this sign-in's
      // answer, and cannot be read back later.
      if (!store_.PutLocalAccount(identity.userId, Sha256Hex(newAccountKey)))
        return Error(503, "storage unavailable");
    } else {
      if (!(*j)["userId"].is_string() || !(*j)["accountKey"].is_string())
        return Error(400, "local sign-in takes userId and accountKey");
      identity.userId = (*j)["userId"].get<std::string>();
      auto stored = IsValidUserId(identity.userId) ? store_.LocalAccountKeyHash(identity.userId)
                                                   : std::nullopt;
      // An unknown account and a wrong key get the same answer, so the reply does not tell which
      // ids exist.
      if (!stored || !SecretEquals(*stored, Sha256Hex((*j)["accountKey"].get<std::string>())))
        return Error(401, "sign-in refused: unknown account or wrong key");
    }
  }
  if (!EnsureAccount(identity.userId)) return Error(503, "storage unavailable");
  std::string token = RandomToken();
  // `sessionHours` is widened before the multiplication, so a long lifetime cannot overflow 32
  // bits. A setting of 24 gives an expiry 86400 seconds from now.
  SessionRecord record{identity.userId, identity.displayName,
                       NowSeconds() + int64_t{config_.sessionHours} * 3600, ""};
  // The installation's own tag, so its logout can end every session it holds; anything but a
  // short id is left out.
  if ((*j)["device"].is_string() && IsValidUserId((*j)["device"].get<std::string>()) &&
      (*j)["device"].get<std::string>().size() <= 64)
    record.device = (*j)["device"].get<std::string>();
  // Stored under the token's hash; FindSession hashes what the client sends to find the record
  // again.
  if (!store_.PutSession(Sha256Hex(token), record)) return Error(503, "storage unavailable");
  json answer = {{"session", token},
                 {"userId", record.userId},
                 {"displayName", record.displayName},
                 {"expiresAt", record.expiresAt}};
  if (!newAccountKey.empty()) answer["accountKey"] = newAccountKey;
  return Json(200, answer);
}

HttpResponse Api::SignOut(const HttpRequest& request) {
  auto session = FindSession(request);
  if (!session) return Error(401, "no valid session");
  // A logout ends every session of that device: each run of the game signs in afresh, and
  // the older sessions must not outlive the logout. A local account is the device's own, so
  // all of its sessions go; a provider's account keeps those of its other devices.
  const bool local = session->record.userId.rfind("l-", 0) == 0;
  // An empty device passed to DeleteDeviceSessions stands for all of the account's sessions, which
  // is right for a local account. A provider session without a device tag must therefore take the
  // other branch and end alone, or it would log out the player's other devices too.
  if (local || !session->record.device.empty())
    store_.DeleteDeviceSessions(session->record.userId, local ? std::string() : session->record.device);
  else
    store_.DeleteSession(session->tokenHash);
  return Json(200, {{"ok", true}});
}

std::optional<Api::Session> Api::FindSession(const HttpRequest& request) {
  std::string auth = request.Header("authorization");
  const std::string prefix = "Bearer ";
  // A token longer than 128 characters is turned away before any hashing or storage lookup.
  if (auth.rfind(prefix, 0) != 0 || auth.size() > prefix.size() + 128) return std::nullopt;
  std::string hash = Sha256Hex(auth.substr(prefix.size()));
  auto record = store_.GetSession(hash);
  // A session ends at its expiry second: with `expiresAt` equal to the current time it no longer
  // counts.
  if (!record || record->expiresAt <= NowSeconds()) return std::nullopt;
  return Session{hash, *record};
}

// One token bucket per key, with the burst and the rate given by the caller. A given key should
// come with the same limits each time, since the bucket keeps only its balance and its last use.
bool Api::TakeRequestToken(const std::string& key, double burst, double perSecond) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(bucketsMutex_);
  if (buckets_.size() > 100000) {
    // Forget sessions that have been quiet long enough to be full.
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      // A forgotten key starts again with a full bucket. Sign-in buckets refill from empty in 60
      // seconds, so a minute's silence makes that no gain; for session buckets the same holds
      // while the burst is at most 60 times the rate per second.
      bool idle = now - it->second.at > std::chrono::minutes(1);
      it = idle ? buckets_.erase(it) : std::next(it);
    }
  }
  auto [it, fresh] = buckets_.try_emplace(key);
  Bucket& b = it->second;
  if (fresh) b.tokens = burst;
  else {
    double elapsed = std::chrono::duration<double>(now - b.at).count();
    b.tokens = std::min(burst, b.tokens + elapsed * perSecond);
  }
  b.at = now;
  // The refill has been saved by now, so a refused request keeps its fraction: 0.4 tokens at 2 per
  // second are enough for a request 0.3 seconds later.
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

bool Api::IsOperator(const HttpRequest& request) const {
  std::string key = request.Header("x-operator-key");
  // With no operator key configured the role does not exist, and no header value can match.
  return !config_.operatorKey.empty() && !key.empty() && SecretEquals(key, config_.operatorKey);
}

// Returns the refusal, or nothing when the request may go on. `session` is filled for requests
// that rest on a player's session; it stays empty for the operator and for reads of the published
// version.
std::optional<HttpResponse> Api::Check(const CloudPath& path, const HttpRequest& request,
                                       bool write, std::optional<Session>& session) {
  // Support: the operator key reads and writes every value, past the players' rules.
  if (!request.Header("x-operator-key").empty()) {
    // A wrong operator key is refused outright and does not fall back to the session the request
    // may also carry.
    if (!IsOperator(request)) return Error(403, "wrong operator key");
    return std::nullopt;
  }
  if (path.kind == PathKind::PublishedVersion) {
    if (!write) return std::nullopt;
    return Error(403, "options are written by operators only");
  }
  session = FindSession(request);
  if (!session) return Error(401, "no valid session");
  if (session->record.userId != path.owner)
    return Error(403, "a session reaches only its own player values");
  // Charged after the ownership test, so only requests for the player's own values use up the
  // session's budget.
  if (!TakeRequestToken(session->tokenHash, config_.sessionRequestBurst,
                        config_.sessionRequestsPerSecond))
    return Error(429, "too many requests");
  return std::nullopt;
}

HttpResponse Api::Read(const CloudPath& path, const HttpRequest& request) {
  std::optional<Session> session;
  if (auto refusal = Check(path, request, false, session)) return *refusal;
  auto stored = store_.Get(path.text);
  // A missing value is a normal answer, not a 404: `exists` is false and the version is 0.
  if (!stored) return Json(200, {{"exists", false}, {"version", 0}});
  return Json(200, {{"exists", true}, {"value", ToJson(stored->value)}, {"version", stored->version}});
}

HttpResponse Api::Write(const CloudPath& path, const HttpRequest& request) {
  std::optional<Session> session;
  if (auto refusal = Check(path, request, true, session)) return *refusal;
  HttpResponse refusal;
  auto j = BodyObject(request.body, refusal);
  if (!j) return refusal;
  if (!j->contains("value")) return Error(400, "missing value");
  const json& v = (*j)["value"];
  DbValue value;
  if (v.is_string()) value = v.get<std::string>();
  else if (auto n = Int32(v)) value = *n;
  else return Error(400, "values are 32-bit integers or texts");
  // Applies to the operator as well; the starting-value rule below is for players alone.
  if (auto bad = CheckValue(path, value)) return Error(400, *bad);
  if (session) {
    // A player only creates a missing value with the account's starting value; every
    // later change goes through the economy's operations (POST).
    if (!IsStartingValue(path.kind, value))
      return Error(403, "players change this value only by spending a battle, claiming the recharge or "
                        "redeeming a match reward");
    auto created = store_.CreateIfMissing(path.text, value);
    // An empty result is a storage fault, while false means that the value was there already and
    // has been left as it was.
    if (!created) return Error(503, "storage unavailable");
    if (!*created) return Error(403, "this value exists; players change it only through its operations");
    return Json(200, {{"version", 1}});
  }
  auto version = store_.Put(path.text, value);
  if (!version) return Error(503, "storage unavailable");
  return Json(200, {{"version", *version}});
}

// Checks the form of the body first, then splits: the operator's increment goes straight to the
// store, and a player's change has to match one of the operations allowed for that kind of value.
HttpResponse Api::Change(const CloudPath& path, const HttpRequest& request) {
  std::optional<Session> session;
  if (auto refusal = Check(path, request, true, session)) return *refusal;
  HttpResponse refusal;
  auto j = BodyObject(request.body, refusal);
  if (!j) return refusal;
  const bool hasIncrement = j->contains("increment");
  const auto parsed = hasIncrement ? Int32((*j)["increment"]) : std::nullopt;
  if (hasIncrement && !parsed) return Error(400, "increment must be a 32-bit integer");
  const int32_t delta = parsed.value_or(0);
  // A missing token and an explicit null are treated alike, as no token. Anything else must be a
  // text of 1 to 128 characters.
  const json token = j->value("matchToken", json());
  if (!token.is_null() && (!token.is_string() || token.get<std::string>().empty() ||
                           token.get<std::string>().size() > 128))
    return Error(400, "matchToken must be the text the spent battle gave");
  const auto now = std::chrono::system_clock::now();
  EconomyRules rules;
  rules.rechargeSeconds = config_.rechargeSeconds;
  rules.maxReward = config_.maxGoldIncrement;

  if (!session) {
    // The operator adds to any integer directly (support), with no rule but the 32 bits.
    if (!hasIncrement) return Error(400, "the operator's change is an increment");
    if (path.kind != PathKind::Gold && path.kind != PathKind::Battles)
      return Error(405, "only gold and battles are incremented");
    return IncrementStored(path, delta);
  }
  const std::string& userId = session->record.userId;
  switch (path.kind) {
    case PathKind::Battles:
      // Tested before the increments, so a body that carries both is handled as a recharge.
      if (j->value("recharge", false) == true) return ClaimRecharge(store_, rules, userId, now);
      // The sign and the token have to fit together: -1 comes without a token and +1 with one.
      // Other combinations, such as +1 without a token or -2, end in the 403 below.
      if (hasIncrement && delta == -1 && token.is_null()) return SpendBattle(store_, userId, now);
      if (hasIncrement && delta == 1 && token.is_string())
        return GiveBackBattle(store_, rules, userId, token.get<std::string>(), now);
      return Error(403, "battles change only by spending one (increment -1), giving back the battle of a "
                        "match that did not start (increment 1 with its matchToken) or the recharge");
    case PathKind::Gold:
      if (!hasIncrement) return Error(400, "increment must be a 32-bit integer");
      // A delta of 0 is within the range; a negative one is refused, so gold cannot be lowered by
      // this route.
      if (delta < 0 || delta > config_.maxGoldIncrement)
        return Error(400, "increment must be between 0 and " + std::to_string(config_.maxGoldIncrement));
      if (!token.is_string())
        return Error(403, "gold grows only by a match reward, redeemed with the match token of its battle");
      return RedeemReward(store_, rules, userId, token.get<std::string>(), delta, now);
    case PathKind::BattleTimestamp:
    // A player does not reach this case, since Check refuses their writes to the published
    // version.
    case PathKind::PublishedVersion: break;
  }
  return Error(405, "this value changes only by PUT");
}

// Runs the operator's increment. A 409 means that the stored value does not allow the change, for
// instance adding 1 to 2147483647, while a 503 means that storage failed.
HttpResponse Api::IncrementStored(const CloudPath& path, int32_t delta) {
  auto r = store_.Increment(path.text, delta);
  switch (r.status) {
    case Store::IncrementStatus::Done:
      return Json(200, {{"value", ToJson(r.stored.value)}, {"version", r.stored.version}});
    case Store::IncrementStatus::NotInteger: return Error(409, "stored value is not an integer");
    case Store::IncrementStatus::OutOfRange: return Error(409, "result leaves the 32-bit range");
    case Store::IncrementStatus::Fault: break;
  }
  return Error(503, "storage unavailable");
}

void Api::Listen(const CloudPath& path, const HttpRequest& request,
                 const std::shared_ptr<Exchange>& exchange) {
  std::optional<Session> session;
  if (auto refusal = Check(path, request, false, session)) return exchange->Reply(*refusal);
  // Options may be followed without signing in; such listeners share one bound, so nobody
  // fills the node with them. A signed-in player's count as theirs.
  if (!session) session = FindSession(request);
  // The closing callback returns this same holder to the quota, so what was taken and what is
  // given back always match. Without a session only the address identifies it.
  ListenerQuota::Holder holder{session ? session->tokenHash : "", session ? session->record.userId : "",
                               request.remoteAddress};
  if (auto refusal = listenerQuota_.Take(holder)) return exchange->Reply(Error(refusal->status, refusal->reason));
  auto listener = std::make_shared<ListenerHub::Listener>();
  std::string resume = request.Header("last-event-id");
  // Up to 18 digits always fit into 64 bits, so stoll cannot throw here. Any other header is
  // ignored and `lastVersion` keeps its initial value.
  if (!resume.empty() && resume.size() < 19 &&
      resume.find_first_not_of("0123456789") == std::string::npos)
    listener->lastVersion = std::stoll(resume);

  // Registered before the first read, so no change can fall between the two; the version
  // check drops whichever of them turns out older.
  auto id = std::make_shared<uint64_t>(0);
  // The callback is made before the hub has handed out the id, so it shares a pointer that is
  // filled in before the stream starts.
  auto onClosed = [this, key = path.text, id, holder] {
    hub_.Remove(key, *id);
    listenerQuota_.Give(holder);
  };
  *id = hub_.Add(path.text, listener);
  {
    // The listener is registered by now and a publishing thread may already be using it, so the
    // stream is set under its mutex.
    std::lock_guard lock(listener->mutex);
    listener->stream = exchange->StartEvents(onClosed);
  }
  auto stored = store_.Get(path.text);
  bool restored = false;
  {
    // A listener that resumes from a version newer than the store's (the store was restored
    // from a backup) gets the current value: versions count on from there.
    std::lock_guard lock(listener->mutex);
    // A client resuming at version 57 from a store restored to 40 would have everything up to 57
    // dropped as old. Setting -1 lets version 40 through. A missing value counts as version 0.
    if (listener->lastVersion > (stored ? stored->version : 0)) {
      listener->lastVersion = -1;
      restored = true;
    }
  }
  // The stream opens with the current state; a missing value is sent as empty with version 0.
  if (stored) ListenerHub::Deliver(*listener, stored->value, stored->version);
  else ListenerHub::Deliver(*listener, std::nullopt, 0);
  // A change published between the read and the line above was dropped as older than the
  // resumed version: one more read delivers it.
  if (restored)
    if (auto again = store_.Get(path.text)) ListenerHub::Deliver(*listener, again->value, again->version);
}

}  // namespace server
