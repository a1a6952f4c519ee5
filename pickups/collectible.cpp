#include "pickups/collectible.h"

#include "combat/player.h"
#include "pickups/object_spawner.h"
#include "platform/networking.h"
#include "ui/audio_manager.h"

namespace tanks {

using namespace platform;

void Collectible::Awake() {
  NetworkBehaviour::Awake();
  useClip = FindAudioClip(useClipName_);
}

// Looked up by id on each call, so a spawner that is gone gives null instead of a stale pointer.
ObjectSpawner* Collectible::spawner() const {
  Object* o = world().Find(spawnerObject_);
  return o && !o->destroyed() ? o->GetComponent<ObjectSpawner>() : nullptr;
}

void Collectible::SetSpawner(ObjectSpawner* s) { spawnerObject_ = s ? s->object().id() : ObjectId{}; }

Player* Collectible::TankOf(Object& body) { return body.GetComponent<Player>(); }

bool Collectible::InPlay(const Player* p) {
  // A tank standing unmanned while it waits for its player takes nothing: a flag dropped
  // from it when its link broke stays on the field.
  const platform::NetworkIdentity* id = p ? p->identity() : nullptr;
  return p && p->object().activeInHierarchy() && !p->object().destroyed() && p->health > 0 &&
         !(id && id->awaitingOwner());
}

bool Collectible::Apply(Player* p) { return InPlay(p); }

void Collectible::OnTriggerEnter(Object& other) {
  if (!isServer()) return;
  if (!Apply(TankOf(other))) return;
  if (ObjectSpawner* s = spawner()) s->Destroy();
}

void Collectible::OnStartClient() {
  // This is how every device's spawner learns which instance is its current one.
  NetworkIdentity* id = parentId != 0 ? network().FindObject(parentId) : nullptr;
  ObjectSpawner* s = id ? id->object().GetComponent<ObjectSpawner>() : nullptr;
  SetSpawner(s);
  if (s) s->SetObj(&object());
}

void Collectible::OnDespawn() {
  if (useClip) {
    if (AudioManager* audio = AudioManager::GetInstance(world())) audio->Play3D(useClip, object().position(), 0.f);
  }
  SetCarrierId(0);
  ObjectSpawner* s = spawner();
  if (!s) return;
  s->nextSpawn = static_cast<float>(world().time()) + static_cast<float>(s->respawnTime);
  // A client's spawner lets go of it too: should this device take the match over, its
  // spawner then makes the next one rather than holding on to a resting instance.
  if (s->obj() == &object()) s->SetObj(nullptr);
}

Vec3 Collectible::SpawnerPosition() const {
  ObjectSpawner* s = spawner();
  return s ? s->object().position() : object().position();
}

ObjectSpawner* Collectible::SpawnerOfThis() {
  ObjectSpawner* s = spawner();
  // A client can be told of this instance's state before its spawner heard of it (the state
  // and the spawn arrive in one batch): the instance being applied is the spawner's, so the
  // spawner never tries to make one of its own, which only the host may.
  if (s && !s->obj() && !isServer()) s->SetObj(&object());
  return s;
}

void Collectible::Pickup(uint32_t carrierNetId) {
  if (ObjectSpawner* s = SpawnerOfThis()) s->Pickup(carrierNetId);
}

void Collectible::Drop(const Vec3& position) {
  if (ObjectSpawner* s = SpawnerOfThis()) s->Drop(position);
}

void Collectible::Return() {
  if (ObjectSpawner* s = SpawnerOfThis()) s->Return();
}

bool Collectible::OnSerialize(NetWriter& w, bool initialState) {
  if (initialState) {
    w.WritePacked(parentId);
    w.WritePacked(carrierId);
    return true;
  }
  // Later updates start with the mask, then hold just the flagged fields, parentId first;
  // OnDeserialize must read in the same order. If only carrierId changed, one value follows the
  // mask.
  const uint32_t mask = dirtyBits() & (kParentIdBit | kCarrierIdBit);
  w.WritePacked(mask);
  if (mask & kParentIdBit) w.WritePacked(parentId);
  if (mask & kCarrierIdBit) w.WritePacked(carrierId);
  return mask != 0;
}

void Collectible::OnDeserialize(NetReader& r, bool initialState) {
  if (initialState) {
    parentId = r.ReadPacked();
    carrierId = r.ReadPacked();
    return;
  }
  const uint32_t mask = r.ReadPacked();
  if (mask & kParentIdBit) parentId = r.ReadPacked();
  if (mask & kCarrierIdBit) carrierId = r.ReadPacked();
}

}  // namespace tanks
