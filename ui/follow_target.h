// FollowTarget: the behaviour of the battlefield's main camera. After every frame it places
// the camera behind and above `target` (the local tank's turret) at `distance` along its line
// of sight, keeping its own heading instead of turning with the target: only its position
// follows. While the local tank is dead or the match is over, HideMask(true) stops the camera
// drawing the layers of `respawnMask`.
//
// It sits on the camera's object. The target is set by the local tank when it starts (and
// pointed at the killer while dead); until then the camera stays where the scene put it. It is
// held by object id and looked up every frame: a target that leaves the match (a killer who
// disconnects) leaves the camera where it is.
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"
#include "platform/ui.h"

namespace tanks {

class FollowTarget : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "FollowTarget";

  // Layers hidden while HideMask(true) holds, bit i = layer i.
  uint32_t respawnMask = 0;
  float distance = 10.f;  // world units from the camera to the target; the sign is ignored
  float height = 5.f;     // world units above the target before turning to it; sign ignored
  platform::Camera* cam = nullptr;              // the camera on this object
  platform::Object* camTransform = nullptr;     // this object

  template <class B>
  static void Describe(B& t) {
    t.Field("target", &FollowTarget::sceneTarget_)
        .Field("respawnMask", &FollowTarget::respawnMask)
        .Field("distance", &FollowTarget::distance)
        .Field("height", &FollowTarget::height);
  }

  // The object followed, or null (none set, or it has gone).
  platform::Object* target() const;
  void SetTarget(platform::Object* object);

  // true: the camera stops drawing every layer of respawnMask; false: it draws them again
  // (also those it did not draw before the matching true).
  void HideMask(bool shouldHide);

  // Takes the camera and the transform early, so HideMask works before the first frame.
  void Awake() override;
  // Places a listener found below this object at the point the camera looks at.
  void Start() override;
  void LateUpdate() override;

 private:
  platform::Object* sceneTarget_ = nullptr;  // the scene's choice, taken over in Awake
  platform::ObjectId target_;
};

}  // namespace tanks
