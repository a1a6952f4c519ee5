#include "platform/auth.h"

#include <functional>
#include <iomanip>
#include <sstream>

namespace platform {

const char* ProviderName(AuthCredential::Provider provider) {
  return provider == AuthCredential::Provider::Facebook ? "Facebook" : "Google";
}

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
  LocalAuth(std::string userId, std::string displayName) : user_{std::move(userId), std::move(displayName)} {}
  std::optional<AuthUser> currentUser() const override { return signedIn_ ? std::optional<AuthUser>(user_) : std::nullopt; }
  void SignOut() override {
    if (!signedIn_) return;
    signedIn_ = false;
    stateChanged_.Raise();
  }

 private:
  AuthUser user_;
  bool signedIn_ = true;
};

// A path key made of the device id: only letters and digits survive, so the id can never
// change what a database path means; the rest becomes a short FNV-1a digest to stay unique.
std::string LocalUserId(const std::string& deviceId) {
  std::string kept;
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : deviceId) {
    hash = (hash ^ c) * 1099511628211ull;
    if (std::isalnum(c)) kept += static_cast<char>(c);
  }
  std::ostringstream id;
  id << "local-" << kept.substr(0, 32) << '-' << std::hex << std::setw(16) << std::setfill('0') << hash;
  return id.str();
}

}  // namespace

std::unique_ptr<AuthService> MakeLocalAuth(const std::string& deviceId, std::string displayName) {
  return std::make_unique<LocalAuth>(LocalUserId(deviceId), std::move(displayName));
}

}  // namespace platform
