// PoolNetworkHooks: the seam through which pools register as the source of networked
// templates' instances on clients, filled in by whoever provides networking for a World.
//
// A pool's start-up asks the World's hooks whether its template carries a network identity
// and, if so, hands the networking layer a spawn handler (position, rotation, asset id ->
// instance, or null) and an unspawn handler (instance) for the template's asset id. A later pool for the
// same template registers again and so replaces the earlier handlers. With no hooks installed,
// or with empty functions, nothing is registered and no template counts as networked.
//
// The handlers refer to their pool by object id, so they stay safe to call after the pool is
// destroyed: spawning then returns null and unspawning does nothing.
//
// Lifetime: the provider owns the hooks object and installs it per World (a host and two
// clients in one process each have their own); it must Uninstall before the hooks die.
// Threading: main thread only; the handlers are called on it too.
#pragma once

#include <functional>

#include "platform/engine.h"

namespace tanks {

struct PoolNetworkHooks {
  using SpawnHandler = std::function<platform::Object*(
      const platform::Vec3& position, const platform::Quat& rotation, const platform::AssetId& assetId)>;
  using UnspawnHandler = std::function<void(platform::Object* instance)>;

  // True when instances of `tmpl` are networked objects. Empty: false.
  std::function<bool(const platform::Template& tmpl)> hasNetworkIdentity;
  // Registers both handlers for `assetId`, replacing any registered before. Empty: no-op.
  std::function<void(const platform::AssetId& assetId, SpawnHandler spawn, UnspawnHandler unspawn)>
      registerSpawnHandlers;

  // Makes `hooks` the World's hooks (replacing any installed before).
  static void Install(platform::World& world, PoolNetworkHooks* hooks) {
    world.ClaimInstance(hooks, platform::InstancePolicy::LastWins);
  }
  // Removes `hooks` if they are the World's hooks.
  static void Uninstall(platform::World& world, PoolNetworkHooks* hooks) {
    world.ReleaseInstance(hooks);
  }
  // The World's hooks, or null.
  static PoolNetworkHooks* Of(const platform::World& world) {
    return world.Instance<PoolNetworkHooks>();
  }
};

}  // namespace tanks
