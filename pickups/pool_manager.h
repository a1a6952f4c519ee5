// PoolManager: the registry that maps each template to its Pool, and the entry point every
// other part uses to get pooled instances (Spawn) and to give them back (Despawn).
//
// The operations are class-wide, but "class-wide" means per World: a process may run a host
// and two clients side by side, each with its own pools. The registry is a small object owned
// by the World (World::OwnSystem) and found through the World's single-instance slot; it
// exists, empty, before any pool starts, so pools may start in any order relative to the
// PoolManager component. The PoolManager component placed in a scene only ends the registry's
// contents: when it is destroyed (the scene ends) the registry is emptied. A pool that is
// destroyed by any path also leaves the registry, so it never names a destroyed pool.
//
// Templates are compared by identity; enumeration is in insertion order. Lookups are linear
// over the registered pools (a few dozen per map), so Spawn and Despawn allocate nothing.
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pickups/pool.h"
#include "platform/engine.h"

namespace tanks {

struct PoolEntry {
  const platform::Template* tmpl = nullptr;
  Pool* pool = nullptr;
};

class PoolManager : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "PoolManager";

  // The World's registry, in insertion order.
  static const std::vector<PoolEntry>& Pools(platform::World& world);

  // Registers `pool` under its template; a pool without template, or for a template already
  // registered, logs an error and stays out.
  static void Add(Pool& pool);
  // A new root object "Pool <template name>" with a started Pool, or null (logged) when the
  // template is none or already has a pool.
  static Pool* CreatePool(platform::World& world, const platform::Template* tmpl, int32_t preLoad,
                          bool limit, int32_t maxCount);
  // An instance of `tmpl` from its pool (created on the fly, with no preload and no limit, when
  // there is none), or null when the pool's limit is reached or the template is none.
  static platform::Object* Spawn(platform::World& world, const platform::Template* tmpl,
                                 const platform::Vec3& position, const platform::Quat& rotation);
  // Gives `instance` back to the pool that handed it out: now when `time` <= 0, otherwise after
  // `time` seconds of game time (Pool::Despawn(instance, time)). Logs an error when no pool has
  // it out, also for a second take-back.
  static void Despawn(platform::World& world, platform::Object* instance, float time = 0.f);
  // The pool that has `instance` out (resting instances belong to none), or null and an error.
  static Pool* GetPool(platform::World& world, const platform::Object* instance);
  // Takes back every handed-out instance of the template's pool, last handed out first.
  static void DeactivatePool(platform::World& world, const platform::Template* tmpl);
  // DestroyUnused(limitToPreLoad) on every registered pool.
  static void DestroyAllInactive(platform::World& world, bool limitToPreLoad);
  // Destroys the template's pool object (with every instance still below it) and forgets it.
  static void DestroyPool(platform::World& world, const platform::Template* tmpl);
  // DestroyPool for every registered pool; the registry ends empty.
  static void DestroyAllPools(platform::World& world);

  void OnDestroy() override;

 private:
  friend class Pool;
  // Removes `pool` from its World's registry if it is registered there (its OnDestroy).
  static void Forget(Pool& pool);
};

}  // namespace tanks
