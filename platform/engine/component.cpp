/*
 * Carries out enable changes, routines and delayed calls by handing them to the World and its
 * routine scheduler. The component keeps the state flags, which decide whether a change runs hooks
 * now or waits for activation.
 */
#include "platform/engine/component.h"

#include "platform/engine/object.h"
#include "platform/engine/world.h"
#include "platform/log.h"

namespace platform {

Component::~Component() = default;

World& Component::world() const { return object_->world(); }

bool Component::IsActiveAndEnabled() const {
  return enabled_ && !destroyed_ && object_ && object_->activeInHierarchy();
}

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled || destroyed_) return;
  enabled_ = enabled;
  // While a tree is being built, hooks wait until the whole tree exists.
  if (!object_->activeInHierarchy() || world().constructing_ > 0) return;
  if (enabled) {
    if (!awoken_) {
      // Set before the call, so Awake can't run a second time if it toggles this component itself.
      awoken_ = true;
      Awake();
    }
    // Awake may have disabled the component or already made it live through a nested SetEnabled,
    // so both flags are checked again.
    if (enabled_ && !live_) world().ComponentWentLive(*this);
  } else if (live_) {
    world().ComponentLeftLive(*this);
  }
}

RoutineHandle Component::StartRoutine(Routine routine) {
  if (destroyed_ || !object_->activeInHierarchy()) {
    LogError("Routine couldn't be started because the object '" + object_->name() +
             "' is inactive.");
    return {};
  }
  return world().routines().Start(*this, std::move(routine));
}

void Component::StopRoutine(RoutineHandle handle) { world().routines().Stop(handle); }

void Component::StopAllRoutines() {
  world().routines().StopOwned(*this, RoutineScheduler::Which::Routines);
}

void Component::Invoke(std::string_view method, double delay) {
  const MessageId id = FindMessage(method);
  const auto* handler = type_->Handler(id);
  if (!handler) {
    LogError("Trying to Invoke method: " + type_->name + "." + std::string(method) +
             " couldn't be called.");
    return;
  }
  // The captured handler pointer stays valid because registry entries live for the whole program.
  world().routines().StartDelayedCall(*this, id, delay, [this, handler] { (*handler)(*this); });
}

void Component::CancelInvoke(std::string_view method) {
  const MessageId id = FindMessage(method);
  // An unknown name gives id 0, which stands for no message, so there is nothing to cancel.
  if (id != 0) world().routines().StopOwned(*this, RoutineScheduler::Which::DelayedCalls, id);
}

void Component::CancelInvoke() {
  world().routines().StopOwned(*this, RoutineScheduler::Which::DelayedCalls);
}

bool Component::IsInvoking(std::string_view method) const {
  const MessageId id = FindMessage(method);
  return id != 0 && world().routines().HasDelayedCall(*this, id);
}

}  // namespace platform
