// Authentication: who the player is signed in as. The game asks for the current account and
// hears every change of the sign-in state.
//
// The local provider is the embedded default: an account for this device, whose user id is
// derived from the device id (stable across runs) and whose display name is given by the
// program (the player's name setting). It is signed in from the moment it is created unless
// the player signed out in an earlier run (remembered in a small file), and signs in again
// with the local credential. Hosted providers
// come behind the same interface and also take a credential of an identity provider (a Google
// ID token, a Facebook access token), which a SignInProvider obtains from the player.
// Ownership: the program creates one service and keeps it for the World's life (World
// instance slot), and the providers in a SignInProviders slot beside it.
// Threading: main thread only; stateChanged and every completion arrive on the main thread.
// Call order: SignIn() may complete before it returns (a service that refuses at once).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/event.h"

namespace platform {

struct AuthUser {
  std::string userId;
  std::string displayName;
};

// A credential of an identity provider, handed to the authentication service to sign in.
struct AuthCredential {
  enum class Provider { Google, Facebook, Local };
  Provider provider = Provider::Google;
  std::string token;  // Google: the ID token; Facebook: the access token's text
};
inline AuthCredential GoogleCredential(std::string idToken) { return {AuthCredential::Provider::Google, std::move(idToken)}; }
inline AuthCredential FacebookCredential(std::string accessToken) {
  return {AuthCredential::Provider::Facebook, std::move(accessToken)};
}
inline AuthCredential LocalCredential() { return {AuthCredential::Provider::Local, {}}; }
const char* ProviderName(AuthCredential::Provider provider);  // "Google", "Facebook", "local"

// How a sign-in ended: cancelled, faulted with an error text, or signed in as `user`.
struct SignInResult {
  bool cancelled = false;
  bool faulted = false;
  std::string error;
  std::optional<AuthUser> user;
};
using SignInHandler = std::function<void(const SignInResult&)>;

class AuthService {
 public:
  virtual ~AuthService() = default;
  // The signed-in account, or none.
  virtual std::optional<AuthUser> currentUser() const = 0;
  // Whether `userId` is the signed-in account's id ("" for none signed in), without copying
  // the account: for callers that ask every frame.
  virtual bool IsSignedIn(std::string_view userId) const {
    const auto user = currentUser();
    return user ? user->userId == userId : userId.empty();
  }
  // True while the service is still trying to sign this device in by itself (a server that
  // has not answered yet); the sign-in state changes when it does.
  virtual bool signingIn() const { return false; }
  virtual void SignOut() = 0;
  // Signs in with `credential`; stateChanged is raised when the account changes. The base
  // form refuses every credential (a service with no identity providers, like the local one).
  virtual void SignIn(const AuthCredential& credential, SignInHandler done);
  // Raised after every change of the sign-in state.
  Event<>& stateChanged() { return stateChanged_; }

 protected:
  Event<> stateChanged_;
};

class World;

// A component's subscription to the sign-in state of its World's AuthService: `changed` runs
// after every change until Stop. Start does not run it (callers read the state they start
// with themselves). Call Stop from the owner's OnDestroy: the service is looked up again
// there, since it may already be gone. Main thread only.
class SignInFollower {
 public:
  // The service followed, or null when the World has none (then Stop does nothing).
  AuthService* Start(World& world, std::function<void()> changed);
  void Stop();

 private:
  World* world_ = nullptr;
  SubscriptionId subscription_ = 0;
};

// What a sign-in provider obtained from the player: cancelled (the player closed the page or
// denied access), faulted with an error text, or a token (the ID token of Google, the access
// token of Facebook).
struct ProviderResult {
  bool cancelled = false;
  bool faulted = false;
  std::string error;
  std::string token;
  bool ok() const { return !cancelled && !faulted && !token.empty(); }
};
using ProviderHandler = std::function<void(const ProviderResult&)>;

// The player's side of an identity provider (on the desktop: the system browser).
class SignInProvider {
 public:
  virtual ~SignInProvider() = default;
  // Starts a sign-in; `done` runs once on the main thread. A second call while one runs
  // cancels the first.
  virtual void SignIn(ProviderHandler done) = 0;
  // The token of the last sign-in that succeeded, empty when none.
  virtual std::string accessToken() const = 0;
  bool isLoggedIn() const { return !accessToken().empty(); }
};

// The identity providers the sign-in screen offers; either may be null (not configured).
struct SignInProviders {
  std::unique_ptr<SignInProvider> google;
  std::unique_ptr<SignInProvider> facebook;
};

// The local account of device `deviceId`. With a `signedOutMarker` file, a sign-out creates
// that file and a sign-in removes it, and an account created while it exists starts signed
// out; without one the account is signed in at every start.
std::unique_ptr<AuthService> MakeLocalAuth(const std::string& deviceId, std::string displayName,
                                           std::filesystem::path signedOutMarker = {});

}  // namespace platform
