// Player: one tank on the battlefield, on every device of the match.
//
// The host creates one per human player (and, through the bot driver, per bot) and is
// authoritative for its health, shield, ammunition and projectile choice: it spawns the
// projectiles, applies their damage, awards kills and decides deaths. The device that owns
// the tank drives it with the two sticks: the left turns and drives the hull, the right aims
// the turret and fires. Every device shows its name, team colour, health and shield, plays
// its shot and death effects, and hides it while it is dead.
// Replicated fields are written on the host only, through their setters.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "combat/shot_rules.h"
#include "platform/audio.h"
#include "platform/networking.h"
#include "platform/physics.h"
#include "platform/render.h"
#include "platform/ui.h"

namespace tanks {

class Bullet;
class FollowTarget;

class Player : public platform::NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "Player";

  static constexpr uint32_t kCmdRotateTurret = 2049210380u;
  static constexpr uint32_t kCmdShoot = 1166672222u;
  static constexpr uint32_t kCmdRespawn = 3510826663u;   // -784140633
  static constexpr uint32_t kRpcOnShot = 2479352688u;    // -1815614608
  static constexpr uint32_t kRpcRespawn = 1985148433u;
  static constexpr uint32_t kRpcGameOver = 4276463645u;  // -18503651

  // --- replicated (change bits 0x01 ... 0x40 in this order)
  std::string myName;
  int32_t teamIndex = 0;
  int32_t health = 10;
  int32_t shield = 0;
  int32_t turretRotation = 0;  // whole degrees of world yaw
  int32_t ammo = 0;
  int32_t currentBullet = 0;

  // --- template
  platform::Text* label = nullptr;
  int32_t maxHealth = 10;
  float fireRate = 0.75f;   // seconds between two shots
  float moveSpeed = 8.f;    // units per second
  platform::Slider* healthSlider = nullptr;
  platform::Slider* shieldSlider = nullptr;
  const platform::AudioClip* shotClip = nullptr;
  const platform::AudioClip* explosionClip = nullptr;
  const platform::Template* shotFX = nullptr;
  const platform::Template* explosionFX = nullptr;
  const platform::Template* wreckFX = nullptr;  // what stays where it died (may be absent)
  platform::Object* turret = nullptr;
  platform::Object* shotPos = nullptr;
  std::vector<const platform::Template*> bullets;
  std::vector<platform::MeshRenderer*> renderers;
  // Seconds a tank cannot be hurt after it appears, unless it fires first: a newcomer gets
  // a moment to look around, and nobody can hide behind it while shooting.
  float spawnProtection = 3.f;
  // Shown around the tank while it is protected (may be absent).
  platform::Object* protectionShield = nullptr;

  // --- state
  platform::ObjectId killedBy;  // the tank that killed this one, while dead; by id, as it may leave
  FollowTarget* camFollow = nullptr;
  float sendRate = 0.1f;    // seconds between two turret commands
  double nextRotate = 0.0;
  double nextFire = 0.0;
  int32_t shotsConfirmed = 0;  // shots of this tank the host accepted, counted as RpcOnShot arrives
  platform::Rigidbody* rb = nullptr;
  // Host-side tallies of this tank's kills and deaths, for match reports; not replicated.
  int32_t kills = 0;
  int32_t deaths = 0;

  template <class B>
  static void Describe(B& t) {
    t.Field("myName", &Player::myName)
        .Field("teamIndex", &Player::teamIndex)
        .Field("health", &Player::health)
        .Field("shield", &Player::shield)
        .Field("label", &Player::label)
        .Field("fireRate", &Player::fireRate)
        .Field("moveSpeed", &Player::moveSpeed)
        .Field("healthSlider", &Player::healthSlider)
        .Field("shieldSlider", &Player::shieldSlider)
        .Field("shotClip", &Player::shotClipName_)
        .Field("explosionClip", &Player::explosionClipName_)
        .Field("shotFX", &Player::shotFX)
        .Field("explosionFX", &Player::explosionFX)
        .Field("wreckFX", &Player::wreckFX)
        .Field("turret", &Player::turret)
        .Field("shotPos", &Player::shotPos)
        .Field("bullets", &Player::bullets)
        .Field("renderers", &Player::renderers)
        .Field("spawnProtection", &Player::spawnProtection)
        .Field("protectionShield", &Player::protectionShield)
        .Field("sendRate", &Player::sendRate);
  }

  // --- host-side setters of the replicated fields
  void SetMyName(const std::string& v) { SetSyncVar(v, myName, 0x01u); }
  void SetTeamIndex(int32_t v) { SetSyncVar(v, teamIndex, 0x02u); }
  void SetHealth(int32_t v) { SetSyncVar(v, health, 0x04u, [this](int32_t x) { OnHealthChange(x); }); }
  void SetShield(int32_t v) { SetSyncVar(v, shield, 0x08u, [this](int32_t x) { OnShieldChange(x); }); }
  void SetTurretRotation(int32_t v) {
    SetSyncVar(v, turretRotation, 0x10u, [this](int32_t x) { OnTurretRotation(x); });
  }
  void SetAmmo(int32_t v) { SetSyncVar(v, ammo, 0x20u); }
  void SetCurrentBullet(int32_t v) { SetSyncVar(v, currentBullet, 0x40u); }

  // --- input (local tank)
  void Move(platform::Vec2 direction);
  void MoveEnd();
  void ShootBegin() {}
  void RotateTurret(platform::Vec2 direction);
  // True when this device can send the host a command now: it is the host, or its client
  // is connected.
  bool LinkedToHost();
  void Shoot(platform::Vec2 direction);

  // --- commands (owner to host) and remote calls (host to all)
  void CmdRotateTurret(int32_t value);
  void CmdShoot(int16_t xPos, int16_t zPos);
  void CmdRespawn();
  void RpcOnShot();
  void SendRpcRespawn(int16_t senderId);
  void RpcGameOver(int32_t teamIndexWon);
  // The body of the respawn remote call: toggles the tank between alive and dead. Bots
  // override it.
  virtual void RpcRespawn(int16_t senderId);

  // Host only: applies one projectile's hit.
  void TakeDamage(Bullet& bullet);
  void ResetPosition();
  void OnHealthChange(int32_t value);
  void OnShieldChange(int32_t value);
  void OnTurretRotation(int32_t value);

  bool OnSerialize(platform::NetWriter& writer, bool initialState) override;
  void OnDeserialize(platform::NetReader& reader, bool initialState) override;
  void OnStartClient() override;
  void OnStartServer() override;
  void OnStartLocalPlayer() override;
  void Awake() override;
  void OnDestroy() override;

  // Host: the body of a shot at the given muzzle position in tenths of a unit.
  void ShootOnHost(int16_t xPos, int16_t zPos);
  // Host: the body of CmdRespawn; brings a dead tank back, ignores a live one.
  void RespawnOnHost();
  // Host: the body of CmdRotateTurret; a dead tank's is refused.
  void RotateTurretOnHost(int32_t value);
  // The tank `killedBy` names, or null (none, or it has left the match).
  Player* KilledBy() const;
  // Alive = switched on; a dead tank is switched off until it respawns.
  bool alive() const;
  // Spawn protection, on every device alike: it starts when the tank appears and ends after
  // `spawnProtection` seconds or at its first shot (RpcOnShot reaches every device). The
  // host's copy decides whether a hit hurts; the others only show it.
  bool spawnProtected() const;
  void StartSpawnProtection();
  void EndSpawnProtection();
  // Shows the protection shield while it lasts, pulsing, and blinking in its last second.
  void Update() override;

  static void RegisterNetworking();

  // Host: shots this tank fired and shots of its owner the host refused, for match reports.
  int shotsFired() const { return shotsFired_; }
  int shotsRefused() const { return shotsRefused_; }
  // Commands of this tank the host refused, logged or not.
  int refusals() const { return refusals_; }
  // The same, summed over every tank this process has had (tanks of earlier matches are
  // gone), for a whole run's report.
  static long totalShotsFired() { return totalShotsFired_; }
  static long totalRefusals() { return totalRefusals_; }

 protected:
  void UpdateDrivenBody();
  // The name above the tank, and the tank and name in its team's colour.
  void ShowNameAndTeam();

 private:
  void Unbind();
  // Host: counts a refused command and logs it sparingly. The text is only built for the
  // lines that are logged, so a client flooding refused commands costs no allocations.
  template <class MakeText>
  void Refuse(MakeText&& makeText) {
    if (CountRefusal()) LogRefusal(makeText());
  }
  bool CountRefusal();  // true when this refusal is to be logged
  void LogRefusal(const std::string& text) const;
  std::string shotClipName_;
  std::string explosionClipName_;
  std::vector<std::pair<platform::Event<platform::Vec2>*, platform::SubscriptionId>> dragSubs_;
  std::vector<std::pair<platform::Event<>*, platform::SubscriptionId>> plainSubs_;
  ShotCredit shotCredit_;           // host: shots in hand (see ShootOnHost)
  double diedAt_ = -1e9;            // host: game time of the last death
  double protectedUntil_ = -1.0;    // game time the spawn protection ends
  int shotsFired_ = 0;
  int shotsRefused_ = 0;
  int refusals_ = 0;
  static inline long totalShotsFired_ = 0;
  static inline long totalRefusals_ = 0;
};

}  // namespace tanks
