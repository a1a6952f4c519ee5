// Authentication: who the player is signed in as. The game asks for the current account and
// hears every change of the sign-in state.
//
// The local provider is the embedded default: an account for this device, signed in from the
// moment it is created, whose user id is derived from the device id (stable across runs) and
// whose display name is given by the program (the player's name setting). Hosted providers
// come behind the same interface.
// Ownership: the program creates one service and keeps it for the World's life (World
// instance slot). Threading: main thread only; stateChanged is raised on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/engine/event.h"

namespace platform {

struct AuthUser {
  std::string userId;
  std::string displayName;
};

class AuthService {
 public:
  virtual ~AuthService() = default;
  // The signed-in account, or none.
  virtual std::optional<AuthUser> currentUser() const = 0;
  virtual void SignOut() = 0;
  // Raised after every change of the sign-in state.
  Event<>& stateChanged() { return stateChanged_; }

 protected:
  Event<> stateChanged_;
};

// The local account of device `deviceId`, signed in at once.
std::unique_ptr<AuthService> MakeLocalAuth(const std::string& deviceId, std::string displayName);

}  // namespace platform
