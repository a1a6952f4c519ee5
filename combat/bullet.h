// Bullet: one projectile, pooled and networked. The host spawns it when a tank fires; every
// device flies its copy straight at constant speed, bounces it off walls a limited number of
// times and shows its hits and explosion; only the host decides damage. The kinds a tank
// fires (standard and special ammunition) are templates of this class with other values.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/networking.h"
#include "platform/physics.h"

namespace tanks {

class Player;

// A tank a shell's blast reaches, as the friendly-fire rule sees it.
struct BlastTarget {
  bool isShooter = false;  // the tank that fired the shell
  bool destroyed = false;  // its object is on its way out
  int team = -1;
};
// The friendly-fire rule: a blast spares the shooter's own tank and one being destroyed, and,
// with friendly fire off, the shooter's team mates. `shooterTeam` is empty once the shooter
// has left (nobody is then a team mate).
inline bool BlastSpares(const BlastTarget& target, std::optional<int> shooterTeam, bool friendlyFire) {
  if (target.isShooter || target.destroyed) return true;
  return !friendlyFire && shooterTeam && *shooterTeam == target.team;
}

class Bullet : public platform::NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "Bullet";

  float speed = 10.f;          // units per second; 0: stays where it is placed
  int32_t damage = 3;
  float despawnDelay = 1.f;    // seconds of flight when nothing is hit
  int32_t bounce = 0;          // bounces left in this flight
  int32_t maxTargets = 1;      // above 1: area damage
  float explosionRange = 1.f;  // units
  const platform::AudioClip* hitClip = nullptr;
  const platform::AudioClip* explosionClip = nullptr;
  const platform::Template* hitFX = nullptr;
  const platform::Template* explosionFX = nullptr;
  platform::Rigidbody* myRigidbody = nullptr;
  platform::SphereCollider* sphereCol = nullptr;
  int32_t maxBounce = 0;

  template <class B>
  static void Describe(B& t) {
    t.Field("speed", &Bullet::speed)
        .Field("damage", &Bullet::damage)
        .Field("despawnDelay", &Bullet::despawnDelay)
        .Field("bounce", &Bullet::bounce)
        .Field("maxTargets", &Bullet::maxTargets)
        .Field("explosionRange", &Bullet::explosionRange)
        .Field("hitClip", &Bullet::hitClipName_)
        .Field("explosionClip", &Bullet::explosionClipName_)
        .Field("hitFX", &Bullet::hitFX)
        .Field("explosionFX", &Bullet::explosionFX);
    t.Message("OnSpawn", &Bullet::OnSpawn).Message("OnDespawn", &Bullet::OnDespawn);
  }

  void SetOwner(platform::Object* tank);
  // The Player of the owner, or null when there is none (any more).
  Player* OwnerPlayer() const;
  // Whether the blast spares `target` (see BlastSpares); `origin` is the shooter's tank, or
  // null when it has left.
  bool IsFriendlyFire(const Player* origin, const Player* target) const;

  void OnSpawn();
  void OnDespawn();
  void Awake() override;
  void OnTriggerEnter(platform::Object& other) override;
  bool OnSerialize(platform::NetWriter& writer, bool initialState) override;
  void OnDeserialize(platform::NetReader& reader, bool initialState) override;
  void PreStartClient() override;
  void OnStartServer() override;

 private:
  platform::ObjectId ownerId_;      // the tank that fired, safe to hold across frames; replicated (bit 0x01)
  uint32_t pendingOwnerNetId_ = 0;  // client: resolved just before the start
  std::string hitClipName_;
  std::string explosionClipName_;
  // Reused by every hit, so a hit allocates nothing once the projectile is made.
  std::vector<platform::Collider*> scratch_;
  std::vector<Player*> targets_;
};

}  // namespace tanks
