#include "pickups/object_spawner.h"

#include <algorithm>

#include "match/game_manager.h"
#include "pickups/collectible.h"
#include "pickups/collectible_team.h"
#include "pickups/pool_manager.h"
#include "platform/networking.h"

namespace tanks {

using namespace platform;

namespace {

// Where a carried collectible rides, in its carrier's frame.
const Vec3 kCarryOffset(0.f, 2.f, 0.f);

}  // namespace

Object* ObjectSpawner::obj() const {
  Object* o = world().Find(obj_);
  return o && !o->destroyed() ? o : nullptr;
}

void ObjectSpawner::SetObj(Object* instance) {
  obj_ = instance ? instance->id() : ObjectId{};
  // Every device knows how its instance is collected, so a host that takes the match over
  // from this one sends a lying flag home instead of waiting to make a new one.
  if (auto* c = instance ? instance->GetComponent<Collectible>() : nullptr) {
    colType = dynamic_cast<CollectibleTeam*>(c) ? CollectionType::Pickup : CollectionType::Use;
  }
}

bool ObjectSpawner::HostOnly(std::string_view operation) const {
  if (isServer()) return true;
  LogWarning("ObjectSpawner." + std::string(operation) + " is a server-only function and was called on a client.");
  return false;
}

void ObjectSpawner::OnStartServer() {
  Object* current = obj();
  if (!current || !current->activeInHierarchy()) {
    StartRoutine(SpawnRoutine());
    return;
  }
  // A host that took the match over goes on with the old host's wait for a flag lying on
  // the field: it goes home when the drop's respawnTime (nextSpawn, set where the drop was
  // applied) has passed.
  auto* flag = current->GetComponent<CollectibleTeam>();
  if (respawn && flag && flag->carrierId == 0 && !flag->AtHome()) StartRoutine(SpawnRoutine());
}

void ObjectSpawner::RestartSpawnRoutine() {
  StopAllRoutines();
  StartRoutine(SpawnRoutine());
}

Routine ObjectSpawner::SpawnRoutine() {
  co_await EndOfFrame{};
  const double wait = std::max(0.0, std::min(static_cast<double>(nextSpawn) - world().time(),
                                             static_cast<double>(respawnTime)));
  if (wait > 0.0) co_await WaitSeconds{wait};
  // A device that stopped hosting meanwhile (the match ended) spawns nothing more; a host
  // that takes a match over starts its own routine.
  if (!isServer()) co_return;
  Object* current = obj();
  if (colType == CollectionType::Pickup && current) {
    // A flag lying away from home goes home, here now and on every client with the entry.
    GameManager* gm = GameManager::GetInstance(world());
    auto* c = current->GetComponent<Collectible>();
    if (!gm || !c) co_return;
    for (size_t i = 0; i < gm->collects.size(); ++i) {
      if (gm->collects[i].objId != c->netId()) continue;
      gm->collects.Set(i, CollectibleState{c->netId(), 0, object().position()});
      gm->OnCollectibleStateChanged(SyncListOp::Set, static_cast<int>(i));
      break;
    }
    co_return;
  }
  Instantiate();
}

void ObjectSpawner::Instantiate() {
  if (!HostOnly("Instantiate")) return;
  if (obj()) return;
  Object* instance = PoolManager::Spawn(world(), template_, object().position(), object().rotation());
  if (!instance) return;
  SetObj(instance);
  auto* c = instance->GetComponent<Collectible>();
  if (c) {
    c->SetParentId(netId());
    c->SetSpawner(this);
  }
  network().Spawn(*instance);
  // Buffered states are never removed, and network ids are handed out again: an entry left by
  // an earlier object with this id must not move the new one on a late joiner.
  GameManager* gm = GameManager::GetInstance(world());
  if (!c || !gm) return;
  for (size_t i = 0; i < gm->collects.size(); ++i) {
    if (gm->collects[i].objId != c->netId()) continue;
    const CollectibleState home{c->netId(), 0, object().position()};
    if (!(gm->collects[i] == home)) gm->collects.Set(i, home);
    break;
  }
}

void ObjectSpawner::Pickup(uint32_t viewId) {
  if (!obj()) Instantiate();
  Object* instance = obj();
  if (!instance) return;
  NetworkIdentity* carrier = viewId != 0 ? network().FindObject(viewId) : nullptr;
  if (!carrier) {
    LogWarning("ObjectSpawner '" + object().name() + "': no carrier with id " + std::to_string(viewId) + " here.");
    return;
  }
  // The world rotation it has now stays; from here on it turns with the carrier.
  instance->SetParent(&carrier->object(), /*keepWorldPose=*/true);
  instance->SetLocalPosition(kCarryOffset);
  if (auto* c = instance->GetComponent<Collectible>()) {
    c->SetCarrierId(viewId);
    c->OnPickup();
  }
  if (isServer()) StopAllRoutines();  // a pending return home is cancelled
}

void ObjectSpawner::LayDown(Object& instance, const Vec3& position) {
  Pool* pool = PoolManager::GetPool(world(), &instance);
  instance.SetParent(pool ? &pool->object() : nullptr, /*keepWorldPose=*/true);
  instance.SetPositionAndRotation(position, IdentityRotation());
}

void ObjectSpawner::Drop(const Vec3& position) {
  if (!obj()) Instantiate();
  Object* instance = obj();
  if (!instance) return;
  LayDown(*instance, position);
  if (auto* c = instance->GetComponent<Collectible>()) {
    c->SetCarrierId(0);
    c->OnDrop();
  }
  nextSpawn = static_cast<float>(world().time()) + static_cast<float>(respawnTime);
  // Goes home after respawnTime unless a pickup or a return stops it first.
  if (isServer() && respawn) RestartSpawnRoutine();
}

void ObjectSpawner::Return() {
  Object* instance = obj();
  if (!instance) return;
  LayDown(*instance, object().position());
  if (auto* c = instance->GetComponent<Collectible>()) {
    c->SetCarrierId(0);
    c->OnReturn();
  }
  if (isServer()) StopAllRoutines();
}

void ObjectSpawner::Destroy() {
  if (!HostOnly("Destroy")) return;
  Object* instance = obj();
  if (instance) {
    PoolManager::Despawn(world(), instance, 0.f);  // its "OnDespawn" sets nextSpawn
    network().Unspawn(*instance);
  }
  SetObj(nullptr);
  if (respawn) StartRoutine(SpawnRoutine());
}

void ObjectSpawner::SetRespawn() {
  nextSpawn = static_cast<float>(world().time()) + static_cast<float>(respawnTime);
}

// No replicated state of its own.
bool ObjectSpawner::OnSerialize(NetWriter&, bool) { return false; }
void ObjectSpawner::OnDeserialize(NetReader&, bool) {}

}  // namespace tanks
