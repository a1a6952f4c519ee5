// Checks of the credentials players sign in with: a Google ID token (an RS256 JWT checked
// against Google's key set, issuer and the web client id as audience) and a Facebook access
// token (asked of the Graph endpoint with the app's credentials). Each yields the account's
// user id in our own namespace ("g-<subject>", "f-<id>") and a display name.
//
// The Google key set is fetched on first use and cached for the time its answer allows
// (an hour when it says nothing); a token naming an unknown key refreshes it, at most
// every 30 s. Both verifiers are safe from any thread; calls block on the network.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct VerifiedIdentity {
  std::string userId;
  std::string displayName;
};

struct VerifyOutcome {
  std::optional<VerifiedIdentity> identity;
  std::string reason;  // why it was refused; never holds the token
};

class GoogleTokenVerifier {
 public:
  GoogleTokenVerifier(std::string clientId, std::string keySetUrl, std::string issuers);
  ~GoogleTokenVerifier();
  VerifyOutcome Verify(const std::string& idToken);

 private:
  struct Key;
  std::shared_ptr<Key> FindKey(const std::string& kid);
  bool Refresh();

  std::string clientId_;
  std::string keySetUrl_;
  std::vector<std::string> issuers_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Key>> keys_;
  std::chrono::steady_clock::time_point fetchedAt_{};
  std::chrono::steady_clock::time_point expiresAt_{};
  bool fetched_ = false;
};

class FacebookTokenVerifier {
 public:
  FacebookTokenVerifier(std::string graphUrl, std::string appId, std::string appSecret);
  VerifyOutcome Verify(const std::string& accessToken);

 private:
  std::string graphUrl_;
  std::string appId_;
  std::string appSecret_;
};

}  // namespace server
