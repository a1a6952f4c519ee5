#include "net/tank_interest.h"

#include <algorithm>
#include <cmath>

#include "combat/player.h"
#include "pickups/collectible_team.h"
#include "ui/follow_target.h"

namespace tanks {

using namespace platform;

TankInterest::TankInterest(World& world) : world_(world) { SetPoseInterest(world_, this); }

TankInterest::~TankInterest() { SetPoseInterest(world_, nullptr); }

void TankInterest::BeginTick() {
  flagCarriers_.clear();
  // The battlefield's camera keeps its heading for the whole match; it is looked for once
  // per scene (a scene without one is searched again once a second), and meanwhile the
  // view lies along +Z, the battlefields' own choice.
  Object* cam = world_.Find(camera_);
  if (!cam && world_.unscaledTime() >= nextCameraSearch_) {
    nextCameraSearch_ = world_.unscaledTime() + 1.0;
    if (const FollowTarget* follow = world_.FindComponent<FollowTarget>(/*includeInactive=*/true)) {
      cam = &follow->object();
      camera_ = cam->id();
    }
  }
  viewHeading_ = Vec3(0.f, 0.f, 1.f);
  if (cam && !cam->destroyed()) {
    const float yaw = glm::radians(YawOf(cam->rotation()));
    viewHeading_ = Vec3(std::sin(yaw), 0.f, std::cos(yaw));
  }
}

bool TankInterest::CarriesFlag(const NetworkIdentity& tank) {
  const NetObjectId id = tank.netId();
  auto at = std::lower_bound(flagCarriers_.begin(), flagCarriers_.end(), std::make_pair(id, false));
  if (at != flagCarriers_.end() && at->first == id) return at->second;
  bool carries = false;
  for (const Object* child : tank.object().children()) {
    carries = carries || child->GetComponent<CollectibleTeam>() != nullptr;  // it rides its carrier
  }
  flagCarriers_.insert(at, {id, carries});
  return carries;
}

bool TankInterest::Focus(ConnectionId viewer, PoseFocus& out) {
  viewerTank_ = nullptr;
  NetworkIdentity* id = NetworkSystem::Of(world_).PlayerInSlot(viewer, 0);
  Player* tank = id ? id->object().GetComponent<Player>() : nullptr;
  if (!tank) return false;  // no tank yet: it is sent everything
  const Player* followed = tank;
  if (tank->alive()) {
    viewerTank_ = tank;
  } else if (const Player* killer = tank->KilledBy()) {
    followed = killer;  // its camera follows the killer until it respawns
  }
  out.point = followed->object().position();
  out.viewCenter = out.point + viewHeading_ * kViewAhead;
  out.viewRadius = kViewRadius;
  return true;
}

float TankInterest::Importance(ConnectionId viewer, const NetworkIdentity& object) {
  (void)viewer;
  const Object& o = object.object();
  if (CarriesFlag(object)) return 1.f;
  if (!viewerTank_) return 0.f;
  const Player* shooter = o.GetComponent<Player>();
  if (!shooter || shooter == viewerTank_) return 0.f;
  const Vec3 from = o.position(), to = viewerTank_->object().position();
  const float dx = to.x - from.x, dz = to.z - from.z;
  const float distance = std::hypot(dx, dz);
  if (distance > kShotRange) return 0.f;
  if (distance < 1e-3f) return 1.f;
  // World yaw: 0 along +Z, 90 along +X.
  const float toViewer = glm::degrees(std::atan2(dx, dz));
  const float off = std::fabs(DeltaAngle(static_cast<float>(shooter->turretRotation), toViewer));
  // A tank is about two units across: close by, a turret aimed at its side still hits.
  const float cone = std::max(kAimDegrees, glm::degrees(std::atan2(2.f, distance)));
  return off <= cone ? 1.f : 0.f;
}

}  // namespace tanks
