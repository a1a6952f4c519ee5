/*
 * Keeps, for each World, one list that pairs a template with its pool and routes spawning and
 * taking back through it. Spawn looks the template up and builds an unlimited pool on a miss;
 * Despawn works the other way, searching the pools' active ids for the instance. CreatePool never
 * adds to the list itself but relies on the pool's StartUp for that. Bulk operations call into
 * pools that may change the list or their own active ids meanwhile, so entries and positions must
 * not be held across such calls.
 */
#include "pickups/pool_manager.h"

#include <algorithm>
#include <memory>

namespace tanks {

using platform::Object;
using platform::Template;
using platform::World;

namespace {

// The per-World registry behind PoolManager's class-wide operations. A WorldSystem only so
// that the World can own it; it takes no part in the frame loop.
class PoolRegistry final : public platform::WorldSystem {
 public:
  PoolRegistry() { pools.reserve(32); }
  std::vector<PoolEntry> pools;

  // The result points into the vector, so it holds only until an entry is added or erased.
  PoolEntry* Find(const Template* tmpl) {
    for (PoolEntry& e : pools) {
      if (e.tmpl == tmpl) return &e;
    }
    return nullptr;
  }
};

// Creates the registry on first use, so a caller never has to check for it.
PoolRegistry& RegistryOf(World& world) {
  if (PoolRegistry* registry = world.Instance<PoolRegistry>()) return *registry;
  auto* registry = static_cast<PoolRegistry*>(world.OwnSystem(std::make_unique<PoolRegistry>()));
  world.ClaimInstance(registry, platform::InstancePolicy::FirstWins);
  return *registry;
}

std::string NameOf(const Template* tmpl) { return tmpl ? tmpl->name() : std::string("null"); }

bool HasOut(const Pool& pool, const Object& instance) {
  return std::find(pool.active().begin(), pool.active().end(), instance.id()) != pool.active().end();
}

}  // namespace

const std::vector<PoolEntry>& PoolManager::Pools(World& world) { return RegistryOf(world).pools; }

void PoolManager::Add(Pool& pool) {
  if (!pool.template_) {
    platform::LogError("Template of pool: " + pool.object().name() +
                       " is empty! Can't add pool to Pools Dictionary.");
    return;
  }
  PoolRegistry& registry = RegistryOf(pool.world());
  // The first pool registered for a template stays; a later one is refused and gets no instances
  // to hand out through PoolManager.
  if (registry.Find(pool.template_)) {
    platform::LogError("Pool with template " + pool.template_->name() +
                       " has already been added to Pools Dictionary.");
    return;
  }
  registry.pools.push_back({pool.template_, &pool});
}

void PoolManager::Forget(Pool& pool) {
  // Asks for the instance directly instead of through RegistryOf, so that a pool being torn down
  // does not create a registry just to leave it.
  PoolRegistry* registry = pool.world().Instance<PoolRegistry>();
  if (!registry) return;
  auto& pools = registry->pools;
  pools.erase(std::remove_if(pools.begin(), pools.end(), [&](const PoolEntry& e) { return e.pool == &pool; }),
              pools.end());
}

Pool* PoolManager::CreatePool(World& world, const Template* tmpl, int32_t preLoad, bool limit,
                              int32_t maxCount) {
  if (!tmpl) {
    platform::LogError("Pool Manager can't create a Pool without a template.");
    return nullptr;
  }
  // Checked before the owner object is created, so a refusal leaves no stray object in the World.
  if (RegistryOf(world).Find(tmpl)) {
    platform::LogError("Pool Manager already contains Pool for template: " + tmpl->name());
    return nullptr;
  }
  Object* owner = world.CreateObject("Pool " + tmpl->name());
  auto* pool = owner->AddComponent<Pool>();  // starts inert: its settings come next
  pool->template_ = tmpl;
  pool->preLoad = preLoad;
  pool->limit = limit;
  pool->maxCount = maxCount;
  // Must come after the settings above, which the pool starts up with.
  pool->StartUp();
  return pool;
}

Object* PoolManager::Spawn(World& world, const Template* tmpl, const platform::Vec3& position,
                           const platform::Quat& rotation) {
  if (!tmpl) {
    platform::LogError("PoolManager can't spawn: the template is empty.");
    return nullptr;
  }
  PoolEntry* entry = RegistryOf(world).Find(tmpl);
  if (!entry) {
    platform::LogInfo("Template not found in existing pool: " + tmpl->name() +
                      " New Pool has been created.");
    CreatePool(world, tmpl, 0, false, 0);
    // Looked up again because the entry, if start-up registered one, did not exist before; null
    // here means that creation or registration failed.
    entry = RegistryOf(world).Find(tmpl);
    if (!entry) return nullptr;
  }
  return entry->pool->Spawn(position, rotation);
}

void PoolManager::Despawn(World& world, Object* instance, float time) {
  Pool* pool = GetPool(world, instance);
  if (!pool) return;
  if (time <= 0.f) {
    pool->Despawn(instance);
  } else {
    pool->Despawn(instance, time);
  }
}

Pool* PoolManager::GetPool(World& world, const Object* instance) {
  if (instance) {
    for (const PoolEntry& e : RegistryOf(world).pools) {
      if (HasOut(*e.pool, *instance)) return e.pool;
    }
  }
  platform::LogError("PoolManager couldn't find Pool for instance: " +
                     (instance ? instance->name() : std::string("null")));
  return nullptr;
}

void PoolManager::DeactivatePool(World& world, const Template* tmpl) {
  PoolEntry* entry = RegistryOf(world).Find(tmpl);
  if (!entry) {
    platform::LogError("PoolManager couldn't find Pool for template to deactivate: " + NameOf(tmpl));
    return;
  }
  Pool& pool = *entry->pool;
  // Walks backwards because a take-back shortens the list. If three are out and the handler at
  // index 2 causes two to leave, one remains: index 1 is skipped and index 0 is handled.
  for (size_t i = pool.active_.size(); i-- > 0;) {
    if (i >= pool.active_.size()) continue;  // a handler took back more than one
    Object* instance = world.Find(pool.active_[i]);
    if (instance) {
      pool.Despawn(instance);
    } else {
      pool.active_.erase(pool.active_.begin() + static_cast<std::ptrdiff_t>(i));  // destroyed elsewhere
    }
  }
}

void PoolManager::DestroyAllInactive(World& world, bool limitToPreLoad) {
  auto& pools = RegistryOf(world).pools;
  // The index and the size are read afresh each round, so the loop survives a reallocation of the
  // vector during DestroyUnused.
  for (size_t i = 0; i < pools.size(); ++i) pools[i].pool->DestroyUnused(limitToPreLoad);
}

void PoolManager::DestroyPool(World& world, const Template* tmpl) {
  PoolEntry* entry = RegistryOf(world).Find(tmpl);
  if (!entry) {
    platform::LogError("PoolManager couldn't find Pool for template to destroy: " + NameOf(tmpl));
    return;
  }
  // Copied out first, since destroying the pool may erase the element that entry points to.
  Pool* pool = entry->pool;
  world.Destroy(&pool->object());
  Forget(*pool);  // done by its OnDestroy already, unless it never awoke
}

void PoolManager::DestroyAllPools(World& world) {
  auto& pools = RegistryOf(world).pools;
  while (!pools.empty()) {
    Pool* first = pools.front().pool;
    world.Destroy(&first->object());
    // A pool that never awoke has no OnDestroy; make sure the loop always advances.
    Forget(*first);
  }
}

void PoolManager::OnDestroy() {
  if (PoolRegistry* registry = world().Instance<PoolRegistry>()) registry->pools.clear();
}

}  // namespace tanks
