/*
 * Ties one callback to the sign-in state of a World; starting again first drops the earlier
 * subscription.
 */
#include "platform/auth.h"

#include "platform/engine/world.h"

namespace platform {

AuthService* SignInFollower::Start(World& world, std::function<void()> changed) {
  Stop();
  AuthService* auth = world.Instance<AuthService>();
  if (!auth) return nullptr;
  // Set only once a service is found, so Stop has nothing to undo after a failed Start.
  world_ = &world;
  subscription_ = auth->stateChanged().Add(std::move(changed));
  return auth;
}

void SignInFollower::Stop() {
  if (world_ && subscription_) {
    if (AuthService* auth = world_->Instance<AuthService>()) auth->stateChanged().Remove(subscription_);
  }
  world_ = nullptr;
  subscription_ = 0;
}

}  // namespace platform
