// Checks of the credentials players sign in with: a Google ID token (an RS256 JWT checked
// against Google's key set, issuer and the web client id as audience) and a Facebook access
// token (asked of the Graph endpoint with the app's credentials). Each yields the account's
// user id in our own namespace ("g-<subject>", "f-<id>") and a display name.
//
// The Google key set is fetched on first use and cached for the time its answer allows
// (an hour when it says nothing); a token naming an unknown key refreshes it, at most
// every 30 s. While the key server fails, the keys held stay trusted for their max-age plus
// a grace, no longer: a key withdrawn meanwhile must not be trusted for ever.
// Both verifiers are safe from any thread; a call blocks on the network until its deadline
// at most (by default `timeoutSeconds` from the call), and is refused once it has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct VerifiedIdentity {
  std::string userId;
  std::string displayName;
};

using Deadline = std::chrono::steady_clock::time_point;

struct VerifyOutcome {
  std::optional<VerifiedIdentity> identity;
  std::string reason;  // why it was refused; never holds the token
};

// The time left until `deadline`, or nothing when too little is left to ask anyone.
std::optional<std::chrono::milliseconds> TimeLeft(Deadline deadline);

// The claims of a Google ID token whose signature has been checked (`claimsJson` is the text
// of its payload): issuer, audience, expiry, issue time and subject, each of the type the
// token format gives it; a claim of another type refuses the token. `now` is in seconds
// since the epoch. Pure: the fuzz target and the tests call it directly.
VerifyOutcome CheckGoogleClaims(std::string_view claimsJson, const std::string& clientId,
                                const std::vector<std::string>& issuers, int64_t now);
// The user a Graph endpoint's token inspection answer (`/debug_token`) names for the app
// `appId`, without its display name.
VerifyOutcome ReadFacebookTokenCheck(int status, std::string_view body, const std::string& appId);
// The display name in a Graph `/me` answer, cut to the longest stored text; empty when the
// answer holds none.
std::string ReadFacebookName(int status, std::string_view body);

class GoogleTokenVerifier {
 public:
  GoogleTokenVerifier(std::string clientId, std::string keySetUrl, std::string issuers,
                      int timeoutSeconds = 5, int graceSeconds = 3600);
  ~GoogleTokenVerifier();
  VerifyOutcome Verify(const std::string& idToken);
  VerifyOutcome Verify(const std::string& idToken, Deadline deadline);

 private:
  struct Key;
  std::shared_ptr<Key> FindKey(const std::string& kid, Deadline deadline);
  bool Refresh(Deadline deadline);

  std::string clientId_;
  std::string keySetUrl_;
  std::vector<std::string> issuers_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Key>> keys_;
  std::chrono::steady_clock::time_point fetchedAt_{};
  std::chrono::steady_clock::time_point expiresAt_{};
  std::chrono::steady_clock::time_point trustedUntil_{};
  int timeoutSeconds_;
  int graceSeconds_;
  bool fetched_ = false;
};

class FacebookTokenVerifier {
 public:
  FacebookTokenVerifier(std::string graphUrl, std::string appId, std::string appSecret,
                        int timeoutSeconds = 5);
  VerifyOutcome Verify(const std::string& accessToken);
  VerifyOutcome Verify(const std::string& accessToken, Deadline deadline);

 private:
  std::string graphUrl_;
  std::string appId_;
  std::string appSecret_;
  int timeoutSeconds_;
};

}  // namespace server
