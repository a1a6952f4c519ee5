/*
 * Moves a pooled projectile from launch through its bounces to its end. OnSpawn sets it flying the
 * way it faces, and OnTriggerEnter decides whether it flies on, bounces or ends. Ending belongs to
 * the server, which deals the damage and then despawns it; OnDespawn shows the explosion and
 * restores the bounce count for the next use. The owner is kept as an object id but sent as a net
 * id, which the receiver resolves to its own object.
 */
#include "combat/bullet.h"

#include <algorithm>

#include "combat/player.h"
#include "combat/watched.h"
#include "match/game_manager.h"
#include "pickups/pool_manager.h"
#include "platform/networking.h"
#include "platform/physics.h"
#include "ui/audio_manager.h"

namespace tanks {

using namespace platform;

void Bullet::Awake() {
  NetworkBehaviour::Awake();
  myRigidbody = object().GetComponent<Rigidbody>();
  sphereCol = object().GetComponent<SphereCollider>();
  // The bounce count runs down in flight, so the full value is kept for OnDespawn to restore.
  maxBounce = bounce;
  hitClip = FindAudioClip(hitClipName_);
  explosionClip = FindAudioClip(explosionClipName_);
  // At least one slot, because a direct hit is listed whatever maxTargets says; a negative value
  // would also turn into a huge size.
  targets_.reserve(static_cast<size_t>(std::max(1, maxTargets)));
  if (maxTargets > 1) scratch_.reserve(16);
}

void Bullet::SetOwner(Object* tank) {
  const ObjectId before = ownerId_;
  ownerId_ = tank ? tank->id() : ObjectId{};
  // Marked for sending only when the owner really changes.
  if (!(before == ownerId_)) SetDirtyBit(0x01u);
}

Player* Bullet::OwnerPlayer() const {
  Object* o = world().Find(ownerId_);
  return o ? o->GetComponent<Player>() : nullptr;
}

// True means the blast spares the target. Only targets found by the blast's overlap are asked
// about here; a direct hit has its own team test in OnTriggerEnter.
bool Bullet::IsFriendlyFire(const Player* origin, const Player* target) const {
  if (!target) return true;
  const GameManager* gm = GameManager::GetInstance(world());
  const BlastTarget seen{&target->object() == world().Find(ownerId_), target->object().destroyed(), target->teamIndex};
  return BlastSpares(seen, origin ? std::optional<int>(origin->teamIndex) : std::nullopt, gm ? gm->friendlyFire : true);
}

void Bullet::OnSpawn() {
  if (myRigidbody) myRigidbody->SetVelocity(object().forward() * speed);
}

void Bullet::OnStartServer() {
  // The pool skips this if the projectile ended earlier by a hit.
  PoolManager::Despawn(world(), &object(), despawnDelay);
}

void Bullet::OnTriggerEnter(Object& other) {
  Player* tank = other.GetComponent<Player>();
  Player* ownerPlayer = OwnerPlayer();
  const Vec3 here = object().position();
  const bool watched = Watched(world());
  AudioManager* audio = watched ? AudioManager::GetInstance(world()) : nullptr;
  if (tank) {
    if (!ownerPlayer || tank == ownerPlayer) return;          // its own tank (or it left): fly on
    if (tank->teamIndex == ownerPlayer->teamIndex) return;     // never a direct hit on a team mate
    if (hitFX && watched) PoolManager::Spawn(world(), hitFX, here, IdentityRotation());
    if (audio) audio->Play3D(hitClip, here, 0.f);
  } else if (bounce > 0) {
    const Vec3 forward = object().forward();
    const float radius = sphereCol ? sphereCol->radius : 0.f;
    // The cast starts one unit behind the bullet, so that a surface it already touches lies ahead
    // of the sphere. With a speed of 10 it reaches from 1 unit behind to 9 ahead. If it finds
    // nothing, the bullet ends here as if it had no bounces left.
    auto hit = PhysicsSystem::Of(world()).SphereCast(here - forward, radius, forward, speed, LayerBit(0));
    if (hit) {
      // Heading (0.6, 0, 0.8) into a wall with normal (0, 0, -1) becomes (0.6, 0, -0.8).
      const Vec3 reflected = glm::reflect(forward, hit->normal);
      object().SetRotation(LookRotation(reflected));
      // Takes the velocity from the facing, so the rotation has to be set first.
      OnSpawn();
      if (audio) audio->Play3D(hitClip, here, 0.f);
      --bounce;
      return;
    }
  }
  if (!isServer()) return;

  targets_.clear();
  // The tank hit directly goes in first and uses up one of maxTargets: with 3, the blast can add
  // two more.
  if (tank) targets_.push_back(tank);
  if (maxTargets > 1) {
    PhysicsSystem::Of(world()).OverlapSphere(here, explosionRange, LayerBit(8), scratch_);
    for (Collider* c : scratch_) {
      if (static_cast<int>(targets_.size()) >= maxTargets) break;
      Player* target = c->object().GetComponent<Player>();
      // A tank already listed is skipped, or it would take the damage twice.
      if (!target || std::find(targets_.begin(), targets_.end(), target) != targets_.end()) continue;
      if (IsFriendlyFire(ownerPlayer, target)) continue;
      targets_.push_back(target);
    }
  }
  // Damage comes before the despawn, which resets the bullet's state.
  for (Player* target : targets_) target->TakeDamage(*this);
  PoolManager::Despawn(world(), &object());
}

void Bullet::OnDespawn() {
  const Vec3 here = object().position();
  if (Watched(world())) {
    if (explosionFX) PoolManager::Spawn(world(), explosionFX, here, object().rotation());
    if (AudioManager* audio = AudioManager::GetInstance(world())) audio->Play3D(explosionClip, here, 0.f);
  }
  if (myRigidbody) {
    myRigidbody->SetVelocity(Vec3(0.f));
    myRigidbody->SetAngularVelocity(Vec3(0.f));
  }
  // The next use of this pooled object starts with all its bounces again.
  bounce = maxBounce;
  if (isServer()) network().Unspawn(object());
}

// The first form is the bare owner net id; later ones are a mask, followed by the id only if its
// bit is set. OnDeserialize must read in the same order. An owner that is gone is written as 0.
bool Bullet::OnSerialize(NetWriter& w, bool initialState) {
  auto ownerNetId = [this]() -> uint32_t {
    Object* o = world().Find(ownerId_);
    auto* id = o ? o->GetComponent<NetworkIdentity>() : nullptr;
    return id ? id->netId() : 0;
  };
  if (initialState) {
    w.WritePacked(ownerNetId());
    return true;
  }
  const uint32_t mask = dirtyBits() & 0x01u;
  w.WritePacked(mask);
  if (mask) w.WritePacked(ownerNetId());
  return mask != 0;
}

void Bullet::OnDeserialize(NetReader& r, bool initialState) {
  if (initialState) {
    // Only noted here; PreStartClient looks the owner up.
    pendingOwnerNetId_ = r.ReadPacked();
    return;
  }
  const uint32_t mask = r.ReadPacked();
  const uint32_t id = (mask & 0x01u) ? r.ReadPacked() : 0;
  if ((mask & 0x01u) && r.ok()) {  // a truncated form keeps the owner it had
    NetworkIdentity* found = id ? network().FindClientObject(id) : nullptr;
    SetOwner(found ? &found->object() : nullptr);
  }
}

void Bullet::PreStartClient() {
  if (pendingOwnerNetId_ == 0) return;
  NetworkIdentity* found = network().FindClientObject(pendingOwnerNetId_);
  SetOwner(found ? &found->object() : nullptr);
  // Used once, so a later call does not set this owner again.
  pendingOwnerNetId_ = 0;
}

}  // namespace tanks
