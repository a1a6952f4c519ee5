#include "net/tank_interest.h"

#include <cmath>

#include "combat/player.h"
#include "pickups/collectible_team.h"
#include "ui/follow_target.h"

namespace tanks {

using namespace platform;

TankInterest::TankInterest(World& world) : world_(world) { SetPoseInterest(world_, this); }

TankInterest::~TankInterest() { SetPoseInterest(world_, nullptr); }

void TankInterest::BeginTick() {
  // The battlefield's camera keeps its heading for the whole match; a host without one (a
  // dedicated server's scene has it too) looks along +Z, the scenes' own choice.
  viewHeading_ = Vec3(0.f, 0.f, 1.f);
  if (const FollowTarget* cam = world_.FindComponent<FollowTarget>(/*includeInactive=*/true)) {
    const float yaw = glm::radians(YawOf(cam->object().rotation()));
    viewHeading_ = Vec3(std::sin(yaw), 0.f, std::cos(yaw));
  }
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
  for (const Object* child : o.children()) {
    if (child->GetComponent<CollectibleTeam>()) return 1.f;  // a carried flag rides its carrier
  }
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
