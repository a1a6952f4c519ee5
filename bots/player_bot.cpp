#include "bots/player_bot.h"

#include <cstdio>
#include <limits>

#include "combat/death_effects.h"
#include "match/game_manager.h"
#include "platform/navigation.h"
#include "platform/networking.h"
#include "platform/physics.h"

namespace tanks {

using namespace platform;

namespace {

// How far from a random candidate point the navigation mesh may be, in world units.
constexpr float kMeshSnap = 2.f;
constexpr int kPointAttempts = 10;
// A bot that got no nearer to its destination by this much within kStuckSeconds is held up
// (a tank standing in the way, a crowd at a corner): it takes the destination as reached.
constexpr float kHeadway = 0.5f;
constexpr double kStuckSeconds = 2.0;
// Capture the flag: a goal's destination is renewed when it moved this far (world units),
// at most every kRetargetSeconds; a held-up bot takes a detour for kDetourSeconds.
constexpr float kRetargetDistance = 1.5f;
constexpr double kRetargetSeconds = 0.5;
constexpr double kDetourSeconds = 1.5;

GameManager* Match(World& world) { return GameManager::GetInstance(world); }

}  // namespace

void PlayerBot::Start() {
  if (!isServer()) {
    // A copy on another device is drawn from what the host sends. Its agent would only chase
    // those poses (a warp for each one, refused where a late or lost pose lies off the mesh).
    if (auto* copyAgent = object().GetComponent<NavMeshAgent>()) copyAgent->SetEnabled(false);
    copy_ = true;
    // The host tells every device of a death, not of the respawn: a copy comes back by
    // itself after the match's respawn time, as the host's bot does.
    StartRoutine(RespawnRoutine());
    return;
  }
  GameManager* gm = Match(world());
  if (gm) {
    targetPoint = gm->GetSpawnPosition(teamIndex, &object());
    object().SetPosition(targetPoint);
    if (gm->IsTeam(teamIndex)) {
      for (MeshRenderer* r : renderers) {
        if (r) r->SetColor(gm->teams[static_cast<size_t>(teamIndex)].material);
      }
    }
  }
  SetName();
  OnHealthChange(health);
  OnShieldChange(shield);
  StartDriving();
  StartRoutine(RespawnRoutine());
}

void PlayerBot::OnStartServer() {
  Player::OnStartServer();
  if (!copy_) return;  // a bot of this host: Start sets it up
  // This device took the match over: the bot it drew from the lost host's poses goes on
  // from where it stands (or, dead, comes back through the respawn routine already running).
  copy_ = false;
  StartDriving();
}

void PlayerBot::StartDriving() {
  // The agent drives the bot's body as a dynamic one (the host simulates the tanks it
  // drives), so walls and other tanks stop it as they stop a player's tank: it shoves a tank
  // only as hard as a tank can, and never into a wall.
  agent = object().GetComponent<NavMeshAgent>();
  skill = BotSkill::Of(StoredBotSkill(world()));
  aimError_ = world().random().Range(-skill.aimErrorDegrees, skill.aimErrorDegrees);
  targetPoint = object().position();
  if (agent) {
    agent->SetEnabled(true);
    agent->speed = moveSpeed;
    agent->Warp(targetPoint);
    agent->SetStopped(isDead);
  }
  // Room for every tank of a busy battle, so the scans of a fight allocate nothing.
  inRange.reserve(32);
  scanScratch_.reserve(32);
  if (ctfField_.Find(world(), teamIndex)) {
    // The bot's place among its team's bots, in the order they joined (object ids).
    std::vector<PlayerBot*> bots;
    world().FindComponents(bots, /*includeInactive=*/true);
    int slot = 0;
    for (const PlayerBot* other : bots) {
      if (other != this && other->teamIndex == teamIndex && other->netId() != 0 && other->netId() < netId()) ++slot;
    }
    ctfRole_ = CtfRoleForSlot(slot);
    ctfChoice_ = CtfGoalChoice{};
    ctfRetargetAt_ = 0.0;
  }
  StartRoutine(DetectPlayers());
}

void PlayerBot::SetName() {
  char name[16];
  std::snprintf(name, sizeof name, "Bot%04d", world().random().Range(1, 9999));
  if (label) label->SetText(name);
  if (isServer()) {
    SetMyName(name);
  } else {
    myName = name;
  }
}

Routine PlayerBot::DetectPlayers() {
  co_await EndOfFrame{};
  for (;;) {
    Scan();
    co_await WaitSeconds{1.0};
  }
}

void PlayerBot::Scan() {
  inRange.clear();
  PhysicsSystem::Of(world()).OverlapSphere(object().position(), range, LayerBit(kPlayerLayer), scanScratch_);
  for (Collider* c : scanScratch_) {
    const Player* tank = c->object().GetComponent<Player>();
    if (!tank || tank->teamIndex == teamIndex) continue;
    const ObjectId id = tank->object().id();
    bool listed = false;
    for (ObjectId known : inRange) listed |= known == id;
    if (!listed) inRange.push_back(id);
  }
}

void PlayerBot::FixedUpdate() {
  if (stoppedForGood_ || !isServer()) return;
  GameManager* gm = Match(world());
  if (!gm) return;
  if (gm->IsGameOver()) {
    if (agent) agent->SetStopped(true);
    StopAllRoutines();
    stoppedForGood_ = true;
    return;
  }
  if (isDead || !agent) return;

  const float d = glm::distance(object().position(), targetPoint);
  const bool heldUp = HeldUp(d);  // choose anew rather than push for good
  const bool reached = heldUp || d < agent->stoppingDistance;
  Object* firstEnemy = nullptr;
  for (ObjectId id : inRange) {
    if ((firstEnemy = world().Find(id))) break;
  }
  if (ctfField_.active()) {
    if (heldUp) {
      // Round whatever holds it up, then back to the goal.
      RandomPoint(object().position(), range, targetPoint);
      ctfRetargetAt_ = world().time() + kDetourSeconds;
    } else {
      DriveCtf(reached);
    }
  } else {
    DriveTdm(reached, firstEnemy, *gm);
  }
  // Aiming and firing do not depend on where the bot is going.
  if (firstEnemy) EngageFirstVisible();
}

void PlayerBot::DriveTdm(bool reached, Object* firstEnemy, const GameManager& gm) {
  if (!reached) return;
  if (firstEnemy) {
    RandomPoint(firstEnemy->position(), 2.f * range, targetPoint);
  } else if (!gm.teams.empty()) {
    const int team = world().random().Range(0, static_cast<int>(gm.teams.size()));
    Object* spawn = gm.teams[static_cast<size_t>(team)].spawn;
    RandomPoint(spawn ? spawn->position() : Vec3(0.f), range, targetPoint);
  }
}

void PlayerBot::DriveCtf(bool reached) {
  CtfSituation situation;
  situation.role = ctfRole_;
  ctfField_.Read(world(), *this, situation);
  const CtfGoalChoice choice = ChooseCtfGoal(situation);
  const double now = world().time();
  const bool newGoal = choice.goal != ctfChoice_.goal;
  // A goal that moves (a carrier, a flag) is followed a few times a second, not every step:
  // each new destination costs a path search.
  const bool moved = glm::distance(choice.destination, ctfChoice_.destination) > kRetargetDistance;
  ctfChoice_ = choice;
  if (!newGoal && !((reached || moved) && now >= ctfRetargetAt_)) return;
  ctfRetargetAt_ = now + kRetargetSeconds;
  if (choice.spread > 0.f) {
    RandomPoint(choice.destination, choice.spread, targetPoint);
    return;
  }
  closest_ = std::numeric_limits<float>::infinity();
  closestSince_ = now;
  if (auto p = NavigationSystem::SamplePosition(world(), choice.destination, kMeshSnap)) {
    targetPoint = *p;
    agent->SetDestination(targetPoint);
  } else {
    RandomPoint(choice.destination, range, targetPoint);
  }
}

bool PlayerBot::EngageFirstVisible() {
  PhysicsSystem& physics = PhysicsSystem::Of(world());
  const Vec3 self = object().position();
  const double now = world().time();
  // The line runs at turret height, where it meets the tank bodies: it starts inside the
  // bot's own body (which a line cast does not see) and ends inside the enemy's.
  const float height = turret ? turret->position().y - self.y : 1.f;
  for (ObjectId id : inRange) {
    Object* enemy = world().Find(id);
    if (!enemy) continue;
    const Player* tank = enemy->GetComponent<Player>();
    if (skill.holdFireOnProtected && tank && tank->spawnProtected()) continue;
    const Vec3 target = enemy->position();
    const Vec3 up(0.f, height, 0.f);
    if (!physics.LineCast(self + up, target + up, kAllLayers)) continue;
    if (id != aimedAt_) {
      aimedAt_ = id;
      seenSince_ = now;
    }
    if (turret) {
      const Vec3 look = target - turret->position();
      if (look.x != 0.f || look.z != 0.f) {
        const float yaw = YawOf(LookRotation(Vec3(look.x, 0.f, look.z))) + aimError_;
        turret->SetRotation(Euler(0.f, yaw, 0.f));
      }
    }
    // Still taking it in, or pausing between shots: the turret follows, the gun waits.
    if (now - seenSince_ < skill.reactionSeconds || now < nextAimedShot_) return true;
    const double before = nextFire;
    Shoot(Vec2(target.x - self.x, target.z - self.z));
    if (nextFire != before) {  // a shot left
      nextAimedShot_ = nextFire + skill.pauseSeconds;
      aimError_ = world().random().Range(-skill.aimErrorDegrees, skill.aimErrorDegrees);
    }
    return true;
  }
  aimedAt_ = {};
  return false;
}

bool PlayerBot::HeldUp(float distance) {
  const double now = world().time();
  if (agent->isStopped() || distance < closest_ - kHeadway) {
    closest_ = distance;
    closestSince_ = now;
    return false;
  }
  if (now - closestSince_ < kStuckSeconds) return false;
  closest_ = std::numeric_limits<float>::infinity();
  closestSince_ = now;
  return true;
}

void PlayerBot::RandomPoint(const Vec3& center, float radius, Vec3& result) {
  closest_ = std::numeric_limits<float>::infinity();
  closestSince_ = world().time();
  result = Vec3(0.f);
  for (int i = 0; i < kPointAttempts; ++i) {
    const Vec2 uv = world().random().InsideUnitCircle();
    const Vec3 candidate(center.x + uv.x * radius, 0.f, center.z + uv.y * radius);
    if (auto p = NavigationSystem::SamplePosition(world(), candidate, kMeshSnap)) {
      result = *p;
      break;
    }
  }
  if (agent) agent->SetDestination(result);
}

void PlayerBot::RpcRespawn(int16_t senderId) {
  killedBy = {};
  if (senderId > 0) {
    if (NetworkIdentity* id = network().FindObject(static_cast<NetObjectId>(senderId))) killedBy = id->object().id();
  }
  if (isDead) return;  // cannot be hit while dead: a stray call changes nothing
  isDead = true;
  inRange.clear();
  if (agent) agent->SetStopped(true);
  ShowDeath(object(), killedBy, teamIndex, {explosionFX, explosionClip, wreckFX});
  ToggleComponents(false);
}

// One routine for the bot's whole life, started at set-up, rather than one per death: a
// death then costs no allocation. It waits out each death and brings the bot back.
Routine PlayerBot::RespawnRoutine() {
  for (;;) {
    co_await WaitUntil{[this] { return isDead; }};
    GameManager* gm = Match(world());
    co_await WaitSeconds{gm ? static_cast<double>(gm->respawnTime) : 5.0};
    gm = Match(world());  // the match object may have gone while this routine waited
    ToggleComponents(true);
    if (isServer()) {
      if (gm) targetPoint = gm->GetSpawnPosition(teamIndex, &object());
      object().SetPosition(targetPoint);
      if (agent) {
        agent->Warp(targetPoint);
        agent->SetStopped(false);
      }
      // Back facing straight ahead, as a player's tank comes back: a spawn area fits a tank
      // of any model that way, while the heading it died with could put a corner in a wall
      // at the area's edge. It turns to its agent's heading within the next physics step.
      object().SetRotation(IdentityRotation());
    }
    isDead = false;
    StartSpawnProtection();
  }
}

void PlayerBot::ToggleComponents(bool state) {
  // Alive, the body is simulated and driven by the agent; dead, it rests out of the world.
  // A copy's body always follows the host's poses.
  if (auto* body = object().GetComponent<Rigidbody>(); body && isServer()) body->SetKinematic(!state);
  if (auto* collider = object().GetComponent<Collider>()) collider->SetEnabled(state);
  for (Object* child : object().children()) child->SetActive(state);
}

}  // namespace tanks
