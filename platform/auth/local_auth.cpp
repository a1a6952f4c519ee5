/*
 * Signs the player in to one fixed account for this device, without a server. The account is built
 * once and a flag decides whether it shows; an optional marker file carries a sign-out over to the
 * next start. Signing out and signing in locally both settle the marker and the flag before
 * listeners hear of the change. Credentials of hosted providers fall through to the refusal in the
 * AuthService base.
 */
#include "platform/auth.h"

#include "platform/log.h"
#include "platform/preferences/persist.h"

#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>

namespace platform {

const char* ProviderName(AuthCredential::Provider provider) {
  switch (provider) {
    case AuthCredential::Provider::Google: return "Google";
    case AuthCredential::Provider::Facebook: return "Facebook";
    case AuthCredential::Provider::Local: return "local";
  }
  return "unknown";
}

// Completes before it returns and raises no state change, since a refusal leaves the account as it
// was.
void AuthService::SignIn(const AuthCredential& credential, SignInHandler done) {
  SignInResult refused;
  refused.faulted = true;
  refused.error = std::string("This authentication service takes no ") + ProviderName(credential.provider) +
                  " credential; set an account server to sign in with one.";
  if (done) done(refused);
}

namespace {

class LocalAuth final : public AuthService {
 public:
  LocalAuth(std::string userId, std::string displayName, std::filesystem::path marker)
      : user_{std::move(userId), std::move(displayName)}, marker_(std::move(marker)) {
    std::error_code ignored;
    // A lookup that fails also counts as no marker, so the account then starts signed in.
    signedIn_ = marker_.empty() || !std::filesystem::exists(marker_, ignored);
  }
  std::optional<AuthUser> currentUser() const override { return signedIn_ ? std::optional<AuthUser>(user_) : std::nullopt; }
  bool IsSignedIn(std::string_view userId) const override { return signedIn_ ? user_.userId == userId : userId.empty(); }
  void SignOut() override {
    if (!signedIn_) return;
    signedIn_ = false;
    if (!marker_.empty()) {
      std::error_code error;
      std::filesystem::create_directories(marker_.parent_path(), error);
      // The temporary stream closes at the end of this statement, so the check below sees the
      // finished file.
      std::ofstream(marker_) << "signed out\n";
      if (!std::filesystem::exists(marker_, error)) LogWarning("Local account: the sign-out cannot be kept for the next start.");
      FileChanged(marker_);
    }
    stateChanged_.Raise();
  }
  // The local credential signs this device's account in; others need a hosted service.
  void SignIn(const AuthCredential& credential, SignInHandler done) override {
    if (credential.provider != AuthCredential::Provider::Local) return AuthService::SignIn(credential, std::move(done));
    if (!marker_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(marker_, ignored);
      FileChanged(marker_);
    }
    // Taken before the flag is set, so signing in while already signed in succeeds without raising
    // stateChanged. On a real change, listeners run before `done`.
    const bool changed = !signedIn_;
    signedIn_ = true;
    if (changed) stateChanged_.Raise();
    SignInResult result;
    result.user = user_;
    if (done) done(result);
  }

 private:
  AuthUser user_;
  std::filesystem::path marker_;
  bool signedIn_ = true;
};

// A path key made of the device id: only letters and digits survive, so the id can never
// change what a database path means; the rest becomes a short FNV-1a digest to stay unique.
std::string LocalUserId(const std::string& deviceId) {
  std::string kept;
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : deviceId) {
    // Dropped characters are hashed too: "a-b" and "ab" share the readable part "ab" but feed
    // different bytes to the digest.
    hash = (hash ^ c) * 1099511628211ull;
    if (std::isalnum(c)) kept += static_cast<char>(c);
  }
  std::ostringstream id;
  // At most 6 + 32 + 1 + 16 = 55 characters. Changing this layout or the hash gives the same
  // device a different user id.
  id << "local-" << kept.substr(0, 32) << '-' << std::hex << std::setw(16) << std::setfill('0') << hash;
  return id.str();
}

}  // namespace

std::unique_ptr<AuthService> MakeLocalAuth(const std::string& deviceId, std::string displayName,
                                           std::filesystem::path signedOutMarker) {
  return std::make_unique<LocalAuth>(LocalUserId(deviceId), std::move(displayName), std::move(signedOutMarker));
}

}  // namespace platform
