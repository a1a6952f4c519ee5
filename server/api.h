// The HTTP API of tanks-server: sign-in, the player database and world time.
//
//   POST /auth/google   {"idToken": t}        POST /auth/facebook {"accessToken": t}
//   POST /auth/local    {} (new account) or {"userId": u, "accountKey": k}
//                       (each may carry "device": the installation's tag)
//   POST /auth/signout  ends every session of that device (all of a local account's)
//   GET  /api/timezone/EST
//   GET  /db/<path>     -> {"exists", "value", "version"}
//   PUT  /db/<path>     {"value": v}
//   POST /db/<path>     the economy's operations (server/economy.h), for a player:
//     battle/amount        {"increment": -1}  spend one -> {"value", "version", "matchToken"}
//                          {"increment": 1, "matchToken": t}  give back an unplayed battle
//                          {"recharge": true}  -> 10 battles and the recharge time = now, or
//                          409 {"error", "secondsLeft"} before recharge_seconds have passed
//     wallets/gold/amount  {"increment": r, "matchToken": t}  redeem a match reward, r in
//                          0..max_gold_increment; a repeat answers "replayed": true
//   GET  /listen/<path> -> server-sent events "value" with data {"exists", "value"}
// Sign-in answers {"session", "userId", "displayName", "expiresAt"} and makes sure the
// account's values exist (gold 0, battles 1, empty recharge time), creating only what is
// missing. Other calls carry "Authorization: Bearer <session>". A player's PUT only creates a
// missing value with its starting value; every other change is one of the operations above.
// "X-Operator-Key" (support) reads and writes every value: PUT any value, POST
// {"increment": n} on gold or battles; options are written only with it and read by anyone.
// Errors answer {"error": text} with a 4xx status.
// Threading: Handle runs on server threads, any number at once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/config.h"
#include "server/http_server.h"
#include "server/identity.h"
#include "server/listener_hub.h"
#include "server/listener_quota.h"
#include "server/store.h"
#include "server/worker_pool.h"

namespace server {

class Api {
 public:
  Api(const ServerConfig& config, Store& store, ListenerHub& hub);
  void Handle(const HttpRequest& request, const std::shared_ptr<Exchange>& exchange);
  // Drops sign-ins not yet started and waits for those running; call before the HTTP
  // server goes away.
  void Stop();

 private:
  struct Session {
    std::string tokenHash;
    SessionRecord record;
  };
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point at{};
  };

  // `deadline` bounds the wait on an identity provider (by default the provider timeout).
  HttpResponse SignIn(const std::string& provider, const std::string& body, Deadline deadline = {});
  HttpResponse SignOut(const HttpRequest& request);
  HttpResponse Read(const CloudPath& path, const HttpRequest& request);
  HttpResponse Write(const CloudPath& path, const HttpRequest& request);
  // POST on a value: the economy's operations for players, an increment for the operator.
  HttpResponse Change(const CloudPath& path, const HttpRequest& request);
  HttpResponse IncrementStored(const CloudPath& path, int32_t delta);
  bool IsOperator(const HttpRequest& request) const;
  void Listen(const CloudPath& path, const HttpRequest& request,
              const std::shared_ptr<Exchange>& exchange);

  std::optional<Session> FindSession(const HttpRequest& request);
  // The refusal for a call on `path`, or nothing when the caller may make it.
  std::optional<HttpResponse> Check(const CloudPath& path, const HttpRequest& request,
                                    bool write, std::optional<Session>& session);
  // One token from the bucket `key` (up to `burst`, refilled at `perSecond`); false if empty.
  bool TakeRequestToken(const std::string& key, double burst, double perSecond);
  bool EnsureAccount(const std::string& userId);

  const ServerConfig& config_;
  Store& store_;
  ListenerHub& hub_;
  // Posts a Google or Facebook sign-in to the provider threads, within the bound of calls
  // waiting per address and the provider timeout; answers the refusal itself otherwise.
  void SignInWithProvider(const std::string& provider, const HttpRequest& request,
                          const std::shared_ptr<Exchange>& exchange);

  GoogleTokenVerifier google_;
  FacebookTokenVerifier facebook_;
  // Local sign-ins and sign-outs (storage only) and provider sign-ins (which wait on Google
  // or Facebook) run on separate threads, so a slow provider delays only its own callers.
  WorkerPool accountJobs_;
  WorkerPool providerJobs_;
  std::mutex providerMutex_;
  std::unordered_map<std::string, int> providerCallsByAddress_;
  ListenerQuota listenerQuota_;
  std::mutex bucketsMutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace server
