#include "combat/player.h"

#include <algorithm>
#include <cmath>

#include "combat/bullet.h"
#include "combat/death_effects.h"
#include "combat/shot_rules.h"
#include "combat/watched.h"
#include "match/game_manager.h"
#include "pickups/pool_manager.h"
#include "platform/networking.h"
#include "ui/audio_manager.h"
#include "ui/follow_target.h"
#include "ui/ui_game.h"
#include "ui/ui_joystick.h"

namespace tanks {

using namespace platform;

namespace {

// A turret heading is the stick's yaw plus the camera's, each within a turn: anything past
// two turns either way comes from no honest client.
constexpr int32_t kMaxTurretDegrees = 720;

// Seconds after a death in which the owner's commands may still be on their way, sent before
// it heard of the death: they are dropped quietly, since the owner did nothing wrong. The
// news of the death and the commands each take a trip, and on a lossy link a resend or two.
constexpr double kCommandsInFlight = 2.0;

// Seconds a respawn may come before the host's own countdown ends: frame timing only.
constexpr double kRespawnSlack = 0.1;

float CameraYaw(const FollowTarget* follow) {
  return follow && follow->camTransform ? YawOf(follow->camTransform->rotation()) : 0.f;
}

}  // namespace

void Player::Awake() {
  NetworkBehaviour::Awake();
  maxHealth = health;
  shotClip = FindAudioClip(shotClipName_);
  explosionClip = FindAudioClip(explosionClipName_);
  // A tank the physics keeps on the ground plane cannot fly: the host refuses poses that do.
  if (auto* pose = object().GetComponent<NetworkPose>()) {
    if (const auto* body = object().GetComponent<Rigidbody>()) pose->keepsHeight = body->keepOnGround;
  }
}

void Player::OnDestroy() {
  Unbind();
  if (GameManager* gm = GameManager::GetInstance(world()); gm && gm->localPlayer == this) {
    gm->localPlayer = nullptr;
  }
}

// --- replication

bool Player::OnSerialize(NetWriter& w, bool initialState) {
  if (initialState) {
    w.WriteString(myName);
    w.WritePackedSigned(teamIndex);
    w.WritePackedSigned(health);
    w.WritePackedSigned(shield);
    w.WritePackedSigned(turretRotation);
    w.WritePackedSigned(ammo);
    w.WritePackedSigned(currentBullet);
    return true;
  }
  const uint32_t mask = dirtyBits() & 0x7Fu;
  w.WritePacked(mask);
  if (mask & 0x01u) w.WriteString(myName);
  if (mask & 0x02u) w.WritePackedSigned(teamIndex);
  if (mask & 0x04u) w.WritePackedSigned(health);
  if (mask & 0x08u) w.WritePackedSigned(shield);
  if (mask & 0x10u) w.WritePackedSigned(turretRotation);
  if (mask & 0x20u) w.WritePackedSigned(ammo);
  if (mask & 0x40u) w.WritePackedSigned(currentBullet);
  return mask != 0;
}

void Player::OnDeserialize(NetReader& r, bool initialState) {
  // Every field is read before any is stored: a truncated or malformed form changes nothing.
  const uint32_t mask = initialState ? 0x7Fu : r.ReadPacked();
  std::string_view newName;
  int32_t newTeam = teamIndex, newHealth = health, newShield = shield, newTurret = turretRotation;
  int32_t newAmmo = ammo, newBullet = currentBullet;
  if (mask & 0x01u) newName = r.ReadString();
  if (mask & 0x02u) newTeam = r.ReadPackedSigned();
  if (mask & 0x04u) newHealth = r.ReadPackedSigned();
  if (mask & 0x08u) newShield = r.ReadPackedSigned();
  if (mask & 0x10u) newTurret = r.ReadPackedSigned();
  if (mask & 0x20u) newAmmo = r.ReadPackedSigned();
  if (mask & 0x40u) newBullet = r.ReadPackedSigned();
  if (!r.ok()) return;
  if (mask & 0x01u) myName = newName;
  teamIndex = newTeam;
  if (initialState) {
    // The initial form stores directly; the views refresh when the tank starts.
    health = newHealth;
    shield = newShield;
    turretRotation = newTurret;
  } else {
    // A bot is named on the host once it starts, often after its spawn reached this device.
    if (mask & 0x03u) ShowNameAndTeam();
    if (mask & 0x04u) OnHealthChange(newHealth);
    if (mask & 0x08u) OnShieldChange(newShield);
    if (mask & 0x10u) OnTurretRotation(newTurret);
  }
  ammo = newAmmo;
  // An index the template has no projectile for would crash a later shot; keep it valid.
  currentBullet = newBullet < 0 || static_cast<size_t>(newBullet) >= bullets.size() ? 0 : newBullet;
}

// --- start

void Player::ShowNameAndTeam() {
  GameManager* gm = GameManager::GetInstance(world());
  if (gm && gm->IsTeam(teamIndex)) {
    const Color& team = gm->teams[static_cast<size_t>(teamIndex)].material;
    for (MeshRenderer* r : renderers) {
      if (r) r->SetColor(team);
    }
    // The name above the tank says its side at a glance, as the HUD's texts do.
    if (label) label->color = team;
  }
  if (label) label->SetText(myName);
}

bool Player::spawnProtected() const { return alive() && world().time() < protectedUntil_; }

void Player::StartSpawnProtection() { protectedUntil_ = world().time() + spawnProtection; }

void Player::EndSpawnProtection() { protectedUntil_ = -1.0; }

void Player::Update() {
  if (!protectionShield) return;
  const double left = protectedUntil_ - world().time();
  const bool shown = spawnProtected() && (left > 1.0 || std::fmod(left, 0.25) > 0.125);
  protectionShield->SetActive(shown);
  if (!shown) return;
  if (auto* mesh = protectionShield->GetComponent<MeshRenderer>()) {
    mesh->color.a = 0.34f + 0.08f * static_cast<float>(std::sin(world().time() * 8.0));
  }
}

void Player::OnStartClient() {
  StartSpawnProtection();
  ShowNameAndTeam();
  OnHealthChange(health);
  OnShieldChange(shield);
  UpdateDrivenBody();
}

// A host without a client of its own starts no client side: its copies of the players'
// tanks must still follow their poses instead of being pushed about by its physics.
void Player::OnStartServer() {
  StartSpawnProtection();
  UpdateDrivenBody();
}

void Player::UpdateDrivenBody() {
  // Only the device that drives the tank simulates its body; the others draw it where the
  // pose stream says, so their copy must not be pushed around by their own physics.
  auto* body = object().GetComponent<Rigidbody>();
  auto* pose = object().GetComponent<NetworkPose>();
  if (body && pose) body->SetKinematic(!pose->IsDriver());
}

void Player::OnStartLocalPlayer() {
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm || gm->localPlayer) return;  // only the first local tank registers
  gm->localPlayer = this;
  rb = object().GetComponent<Rigidbody>();
  UpdateDrivenBody();
  camFollow = world().FindComponent<FollowTarget>();
  if (camFollow) camFollow->SetTarget(turret);
  UIGame* ui = gm->ui;
  if (!ui || ui->controls.size() < 2 || !ui->controls[0] || !ui->controls[1]) return;
  UIJoystick* left = ui->controls[0];
  UIJoystick* right = ui->controls[1];
  dragSubs_.emplace_back(&left->onDrag, left->onDrag.Add([this](Vec2 d) { Move(d); }));
  plainSubs_.emplace_back(&left->onDragEnd, left->onDragEnd.Add([this] { MoveEnd(); }));
  plainSubs_.emplace_back(&right->onDragBegin, right->onDragBegin.Add([this] { ShootBegin(); }));
  dragSubs_.emplace_back(&right->onDrag, right->onDrag.Add([this](Vec2 d) {
    RotateTurret(d);
    Shoot(d);
  }));
}

void Player::Unbind() {
  // The sticks belong to the HUD, which may outlive this tank or go first: both are fine, as
  // the HUD's events are only touched while the HUD is still in the scene.
  if (GameManager* gm = GameManager::GetInstance(world()); gm && gm->ui && !gm->ui->object().destroyed()) {
    for (auto& [event, id] : dragSubs_) event->Remove(id);
    for (auto& [event, id] : plainSubs_) event->Remove(id);
  }
  dragSubs_.clear();
  plainSubs_.clear();
}

// --- input

bool Player::alive() const { return object().activeSelf(); }

Player* Player::KilledBy() const {
  Object* o = world().Find(killedBy);
  return o && !o->destroyed() ? o->GetComponent<Player>() : nullptr;
}

bool Player::CountRefusal() {
  // A client that keeps breaking the rules is cut off like one that sends what the host
  // cannot read: the refusal counts toward its connection's fault window (unlogged there;
  // the tank logs its own lines, sparingly).
  if (NetworkIdentity* id = identity(); id && id->isServer()) {
    const ConnectionId owner = id->connectionToClient();
    if (owner != kNoConnection && owner != kLocalConnection) network().CountRuleBreak(owner, "a command its tank's rules refuse");
  }
  // A client that keeps sending what the host refuses must not flood the log.
  ++refusals_;
  ++totalRefusals_;
  return refusals_ <= 3 || refusals_ % 100 == 0;
}

void Player::LogRefusal(const std::string& text) const {
  LogWarning(text + (refusals_ > 3 ? " (" + std::to_string(refusals_) + " so far)" : ""));
}

void Player::Move(Vec2 direction) {
  // A dead tank takes no input: a move queued on its body would outlive the respawn.
  if (!rb || !alive()) return;
  if (direction != Vec2(0.f)) {
    const Quat heading = Euler(0.f, CameraYaw(camFollow), 0.f) * LookRotation(Vec3(direction.x, 0.f, direction.y));
    object().SetRotation(heading);
  }
  if (direction != Vec2(0.f) && isLocalPlayer()) {
    if (GameManager* gm = GameManager::GetInstance(world()); gm && gm->ui) gm->ui->NoteDriven();
  }
  // The stick only steers: a held stick always drives at full speed.
  rb->MovePosition(object().position() + object().forward() * moveSpeed * static_cast<float>(world().deltaTime()));
}

void Player::MoveEnd() {
  if (!rb) return;
  rb->SetVelocity(Vec3(0.f));
  rb->SetAngularVelocity(Vec3(0.f));
}

bool Player::LinkedToHost() {
  // While a client's link is down (the host is gone or being replaced) there is nobody to
  // send a command to: the stick turns the turret here and fires nothing.
  return isServer() || network().clientConnected();
}

void Player::RotateTurret(Vec2 direction) {
  if (direction == Vec2(0.f) || !alive()) return;
  const float yaw = YawOf(LookRotation(Vec3(direction.x, 0.f, direction.y))) + CameraYaw(camFollow);
  const auto angle = static_cast<int32_t>(yaw);  // truncated toward zero; may exceed 360
  if (LinkedToHost() && world().time() >= nextRotate && std::fabs(DeltaAngle(static_cast<float>(turretRotation), static_cast<float>(angle))) > 5.f) {
    nextRotate = world().time() + sendRate;
    if (isServer()) {
      SetTurretRotation(angle);
    } else {
      turretRotation = angle;
    }
    CmdRotateTurret(angle);
  }
  if (turret) turret->SetRotation(Euler(0.f, static_cast<float>(angle), 0.f));
}

void Player::Shoot(Vec2) {
  if (!(world().time() > nextFire) || !shotPos || !alive() || !LinkedToHost()) return;
  nextFire = world().time() + fireRate;
  if (isLocalPlayer()) {
    if (GameManager* gm = GameManager::GetInstance(world()); gm && gm->ui) gm->ui->NoteFired();
  }
  const Vec3 p = shotPos->position();
  // Tenths of a unit, truncated toward zero, then narrowed to 16 bits.
  CmdShoot(static_cast<int16_t>(static_cast<int32_t>(p.x * 10.f)), static_cast<int16_t>(static_cast<int32_t>(p.z * 10.f)));
}

// --- commands

void Player::CmdRotateTurret(int32_t value) {
  if (SendCommand(kCmdRotateTurret, "CmdRotateTurret", [value](NetWriter& w) { w.WritePackedSigned(value); }) ==
      CallRoute::RunHere) {
    RotateTurretOnHost(value);
  }
}

void Player::RotateTurretOnHost(int32_t value) {
  if (!alive()) {
    if (world().time() - diedAt_ >= kCommandsInFlight) {
      Refuse([&] { return "CmdRotateTurret of '" + myName + "' refused: the tank is destroyed."; });
    }
    return;
  }
  if (value < -kMaxTurretDegrees || value > kMaxTurretDegrees) {
    Refuse([&] { return "CmdRotateTurret of '" + myName + "' refused: " + std::to_string(value) + " degrees is out of range."; });
    return;
  }
  SetTurretRotation(value);
  // A host that does not play runs no change handler: turn its copy of the turret here,
  // since its shots leave along it.
  if (turret && !network().isLocalClient()) turret->SetRotation(Euler(0.f, static_cast<float>(value), 0.f));
}

void Player::CmdShoot(int16_t xPos, int16_t zPos) {
  if (SendCommand(kCmdShoot, "CmdShoot", [xPos, zPos](NetWriter& w) {
        w.WritePackedInt16(xPos);
        w.WritePackedInt16(zPos);
      }) == CallRoute::RunHere) {
    ShootOnHost(xPos, zPos);
  }
}

void Player::CmdRespawn() {
  if (SendCommand(kCmdRespawn, "CmdRespawn", [](NetWriter&) {}) == CallRoute::RunHere) RespawnOnHost();
}

void Player::RespawnOnHost() {
  // Only a dead tank comes back; a live one asking would toggle itself dead.
  if (alive()) return;
  // The owner counts the countdown from when it heard of the death, later than the host.
  const GameManager* gm = GameManager::GetInstance(world());
  const double left = (gm ? gm->respawnTime : 0) - (world().time() - diedAt_) - kRespawnSlack;
  if (left > 0.0) {
    Refuse([&] { return "CmdRespawn of '" + myName + "' refused: " + std::to_string(left) + " s of the respawn countdown are left."; });
    return;
  }
  SendRpcRespawn(0);
}

void Player::ShootOnHost(int16_t xPos, int16_t zPos) {
  if (!shotPos || !turret || bullets.empty()) return;
  if (!alive()) {
    if (world().time() - diedAt_ >= kCommandsInFlight) {
      Refuse([&] { return "CmdShoot of '" + myName + "' refused: the tank is destroyed."; });
      ++shotsRefused_;
    }
    return;
  }
  const Vec3 muzzle = shotPos->position();
  const Vec3 target(xPos / 10.f, muzzle.y, zPos / 10.f);
  // The muzzle turns with the turret on a circle around its pivot: a client that has just
  // swung its turret names a point of that circle the host's copy has not turned to yet.
  const Vec3 pivot = turret->position();
  const float reach = glm::distance(Vec3(muzzle.x, 0.f, muzzle.z), Vec3(pivot.x, 0.f, pivot.z));
  auto* pose = object().GetComponent<NetworkPose>();
  bool possible = MuzzleWhereTheTankWas(target, pivot, reach, object().position(),
                                        pose ? pose->RecentPositions() : std::span<const Vec3>());
  // Just respawned: the owner stands at a spawn point of its own choosing, which the host
  // learns with its first pose; until then the muzzle may be anywhere about the spawn area.
  Vec3 lo, hi;
  if (!possible && pose && pose->PendingArea(lo, hi)) possible = MuzzleAboutTheSpawnArea(target, lo, hi, reach);
  if (!possible) {
    Refuse([&] { return "CmdShoot of '" + myName + "' refused: the muzzle it names is not where the tank is."; });
    ++shotsRefused_;
    return;
  }
  // One shot per fire rate over time, with room for a shot that was held back on the way.
  if (!shotCredit_.TakeShot(world().time(), fireRate)) {
    Refuse([&] { return "CmdShoot of '" + myName + "' refused: faster than its fire rate."; });
    ++shotsRefused_;
    return;
  }
  EndSpawnProtection();  // a tank that fires gives up its protection

  Vec3 position = glm::mix(muzzle, target, 0.6f);
  if (currentBullet < 0 || static_cast<size_t>(currentBullet) >= bullets.size()) SetCurrentBullet(0);
  const Template* tmpl = bullets[static_cast<size_t>(currentBullet)];
  Object* instance = PoolManager::Spawn(world(), tmpl, position, turret->rotation());
  if (!instance) return;
  auto* bullet = instance->GetComponent<Bullet>();
  if (bullet) {
    bullet->SetOwner(&object());
    if (bullet->speed == 0.f) {
      position.y = object().position().y;
      instance->SetPosition(position);
    }
  }
  network().Spawn(*instance);
  ++shotsFired_;
  ++totalShotsFired_;
  if (currentBullet != 0) {
    SetAmmo(ammo - 1);
    if (ammo <= 0) SetCurrentBullet(0);
  }
  if (shotFX || shotClip) RpcOnShot();
}

// --- remote calls

void Player::RpcOnShot() { SendRpc(kRpcOnShot, "RpcOnShot", [](NetWriter&) {}); }

void Player::SendRpcRespawn(int16_t senderId) {
  SendRpc(kRpcRespawn, "RpcRespawn", [senderId](NetWriter& w) { w.WritePackedInt16(senderId); });
}

void Player::RpcGameOver(int32_t teamIndexWon) {
  SendRpc(kRpcGameOver, "RpcGameOver", [teamIndexWon](NetWriter& w) { w.WritePackedSigned(teamIndexWon); });
}

void Player::RpcRespawn(int16_t senderId) {
  Object& self = object();
  self.SetActive(!self.activeSelf());
  const bool alive = self.activeSelf();
  killedBy = {};
  GameManager* gm = GameManager::GetInstance(world());

  if (!alive) {
    if (senderId > 0) {
      if (NetworkIdentity* id = network().FindObject(static_cast<NetObjectId>(senderId))) killedBy = id->object().id();
    }
    ShowDeath(self, killedBy, teamIndex, {explosionFX, explosionClip, wreckFX});
  }

  if (isServer() && gm) {
    self.SetPosition(gm->GetSpawnPosition(teamIndex, &self));
    // A remote owner places itself at a spawn point of its own choosing, in the same area.
    Vec3 lo, hi;
    auto* pose = self.GetComponent<NetworkPose>();
    if (pose && connectionToClient() != kLocalConnection && connectionToClient() != kNoConnection &&
        gm->GetSpawnArea(teamIndex, lo, hi)) {
      pose->ExpectPoseIn(lo, hi);
    }
    if (!alive) diedAt_ = world().time();
  }

  if (alive) StartSpawnProtection();
  if (isLocalPlayer()) {
    if (alive) {
      ResetPosition();
    } else if (Player* killer = KilledBy()) {
      if (camFollow) {
        camFollow->SetTarget(&killer->object());
        camFollow->HideMask(true);
      }
      if (gm) gm->DisplayDeath(false);
    } else if (gm) {
      gm->DisplayDeath(false);
    }
  }
}

// --- damage

void Player::TakeDamage(Bullet& bullet) {
  if (!isServer()) {
    LogWarning("[Server] function 'void Player::TakeDamage(Bullet)' called on client");
    return;
  }
  if (spawnProtected()) return;
  if (shield > 0) {
    SetShield(shield - 1);
    return;
  }
  SetHealth(health - bullet.damage);
  GameManager* gm = GameManager::GetInstance(world());
  if (health > 0 || !gm || gm->IsGameOver()) return;

  Player* killer = bullet.OwnerPlayer();
  ++deaths;
  if (killer) {
    ++killer->kills;
    gm->AddScore(ScoreType::Kill, killer->teamIndex);
  }
  if (gm->IsGameOver()) {
    RpcGameOver(killer ? killer->teamIndex : 0);
    return;
  }
  SetHealth(maxHealth);
  SetCurrentBullet(0);
  // Carried collectibles (flags) fall where the tank died.
  gm->DropCarriedCollectibles(object());
  const NetObjectId killerId = killer ? killer->netId() : 0;
  SendRpcRespawn(killerId >= 1 && killerId <= 32767 ? static_cast<int16_t>(killerId) : 0);
}

void Player::ResetPosition() {
  if (camFollow) {
    camFollow->SetTarget(turret);
    camFollow->HideMask(false);
  }
  if (GameManager* gm = GameManager::GetInstance(world())) object().SetPosition(gm->GetSpawnPosition(teamIndex, &object()));
  if (rb) {
    rb->SetVelocity(Vec3(0.f));
    rb->SetAngularVelocity(Vec3(0.f));
  }
  object().SetRotation(IdentityRotation());
  if (GameManager* gm = GameManager::GetInstance(world()); gm && gm->ui) {
    for (UIJoystick* stick : gm->ui->controls) {
      if (stick) stick->OnEndDrag(nullptr);
    }
  }
}

void Player::OnHealthChange(int32_t value) {
  health = value;
  if (healthSlider) healthSlider->value = static_cast<float>(health) / static_cast<float>(maxHealth > 0 ? maxHealth : 1);
}

void Player::OnShieldChange(int32_t value) {
  shield = value;
  if (shieldSlider) shieldSlider->value = static_cast<float>(shield);
}

void Player::OnTurretRotation(int32_t value) {
  if (isLocalPlayer()) return;  // its own turret follows the stick
  turretRotation = value;
  if (turret) turret->SetRotation(Euler(0.f, static_cast<float>(turretRotation), 0.f));
}

// --- registration

void Player::RegisterNetworking() {
  const ComponentType& type = ComponentTypeOf<Player>();
  RegisterRemoteCall(RemoteCallKind::Command, kCmdRotateTurret, type, "CmdRotateTurret", [](NetworkBehaviour& b, NetReader& r) {
    const int32_t value = r.ReadPackedSigned();
    if (r.ok()) static_cast<Player&>(b).RotateTurretOnHost(value);
  });
  RegisterRemoteCall(RemoteCallKind::Command, kCmdShoot, type, "CmdShoot", [](NetworkBehaviour& b, NetReader& r) {
    const int16_t x = r.ReadPackedInt16();
    const int16_t z = r.ReadPackedInt16();
    if (r.ok()) static_cast<Player&>(b).ShootOnHost(x, z);
  });
  RegisterRemoteCall(RemoteCallKind::Command, kCmdRespawn, type, "CmdRespawn",
                     [](NetworkBehaviour& b, NetReader&) { static_cast<Player&>(b).RespawnOnHost(); });
  RegisterRemoteCall(RemoteCallKind::Rpc, kRpcOnShot, type, "RpcOnShot", [](NetworkBehaviour& b, NetReader&) {
    auto& p = static_cast<Player&>(b);
    ++p.shotsConfirmed;
    p.EndSpawnProtection();
    if (!p.shotPos || !Watched(p.world())) return;
    if (p.shotFX) PoolManager::Spawn(p.world(), p.shotFX, p.shotPos->position(), IdentityRotation());
    if (AudioManager* audio = AudioManager::GetInstance(p.world())) audio->Play3D(p.shotClip, p.shotPos->position(), 0.1f);
  });
  RegisterRemoteCall(RemoteCallKind::Rpc, kRpcRespawn, type, "RpcRespawn", [](NetworkBehaviour& b, NetReader& r) {
    const int16_t senderId = r.ReadPackedInt16();
    if (r.ok()) static_cast<Player&>(b).RpcRespawn(senderId);
  });
  RegisterRemoteCall(RemoteCallKind::Rpc, kRpcGameOver, type, "RpcGameOver", [](NetworkBehaviour& b, NetReader& r) {
    const int32_t team = r.ReadPackedSigned();
    if (!r.ok()) return;
    if (GameManager* gm = GameManager::GetInstance(b.world())) gm->DisplayGameOver(team);
  });
  RegisterNetworkClass("Player", 0);
}

}  // namespace tanks
