#include "ui/follow_target.h"

#include <cmath>

#include "platform/audio.h"

namespace tanks {

using namespace platform;

void FollowTarget::Awake() {
  camTransform = &object();
  cam = object().GetComponent<Camera>();
  SetTarget(sceneTarget_);
  sceneTarget_ = nullptr;
}

Object* FollowTarget::target() const { return world().Find(target_); }

void FollowTarget::SetTarget(Object* o) { target_ = o ? o->id() : ObjectId{}; }

void FollowTarget::Start() {
  // The listener sits where the followed tank will be, so its sounds are heard at full
  // strength whatever the camera's distance.
  for (Object* child : object().children()) {
    if (AudioListener* listener = child->GetComponentInChildren<AudioListener>(true)) {
      listener->object().SetPosition(camTransform->position() + distance * camTransform->forward());
      break;
    }
  }
}

void FollowTarget::LateUpdate() {
  Object* followed = target();
  // The renderer fades walls that would hide what the camera follows.
  if (cam) cam->sightTarget = followed ? followed->id() : ObjectId{};
  if (!followed || !camTransform) return;
  const Vec3 goal = followed->position();
  const float away = std::fabs(distance);
  const Quat heading = Euler(0.f, YawOf(camTransform->rotation()), 0.f);
  Vec3 candidate = goal - away * (heading * kForward);
  candidate.y = goal.y + std::fabs(height);
  camTransform->SetPositionAndRotation(candidate, LookAt(candidate, goal));
  camTransform->SetPosition(goal - away * camTransform->forward());
}

void FollowTarget::HideMask(bool shouldHide) {
  if (!cam) return;
  if (shouldHide) {
    cam->cullingMask &= ~respawnMask;
  } else {
    cam->cullingMask |= respawnMask;
  }
}

}  // namespace tanks
