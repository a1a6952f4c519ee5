#include "net/tank_interest.h"

#include <algorithm>
#include <cmath>

#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/collectible_team.h"
#include "ui/follow_target.h"

namespace tanks {

using namespace platform;

TankInterest::TankInterest(World& world) : world_(world) { SetPoseInterest(world_, this); }

TankInterest::~TankInterest() { SetPoseInterest(world_, nullptr); }

void TankInterest::BeginTick() {
  facts_.clear();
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

const TankInterest::TankFacts& TankInterest::Facts(const NetworkIdentity& object) {
  const NetObjectId id = object.netId();
  auto at = std::lower_bound(facts_.begin(), facts_.end(), id, [](const TankFacts& f, NetObjectId v) { return f.id < v; });
  if (at != facts_.end() && at->id == id) return *at;
  TankFacts f{id, object.object().GetComponent<Player>(), false, Vec3(0.f)};
  for (const Object* child : object.object().children()) {
    f.carriesFlag = f.carriesFlag || child->GetComponent<CollectibleTeam>() != nullptr;  // it rides its carrier
  }
  if (f.player) {
    const float yaw = glm::radians(static_cast<float>(f.player->turretRotation));
    f.aim = Vec3(std::sin(yaw), 0.f, std::cos(yaw));  // world yaw: 0 along +Z, 90 along +X
  }
  return *facts_.insert(at, f);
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
  if (!tank->alive() || tank->spawnProtected()) {
    const GameManager* gm = GameManager::GetInstance(world_);
    const auto team = static_cast<size_t>(tank->teamIndex);
    if (gm && team < gm->teams.size() && gm->teams[team].spawn) {
      out.viewCenter = gm->teams[team].spawn->position();
      out.viewRadius = kSpawnViewRadius;
    }
  }
  return true;
}

float TankInterest::Importance(ConnectionId viewer, const NetworkIdentity& object) {
  (void)viewer;
  const TankFacts& f = Facts(object);
  if (f.carriesFlag) return 1.f;
  if (!viewerTank_ || !f.player || f.player == viewerTank_) return 0.f;
  const Vec3 from = object.object().position(), to = viewerTank_->object().position();
  const float dx = to.x - from.x, dz = to.z - from.z;
  const float distance = std::hypot(dx, dz);
  if (distance > kShotRange) return 0.f;
  if (distance < 1e-3f) return 1.f;
  // Within the cone when the cosine of the angle off is at least the cone's. A tank is about
  // two units across: close by, a turret aimed at its side still hits.
  const float cosOff = (f.aim.x * dx + f.aim.z * dz) / distance;
  const float cosCone = std::min(std::cos(glm::radians(kAimDegrees)), distance / std::hypot(distance, 2.f));
  return cosOff >= cosCone ? 1.f : 0.f;
}

}  // namespace tanks
