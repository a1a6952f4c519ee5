/*
 * Makes the game's seven component types known to the platform, then has Player and GameManager
 * register their own networked calls. Those two are the classes with this second step, and it runs
 * after every component type is registered.
 */
#include "match/register_components.h"

#include "combat/bullet.h"
#include "combat/player.h"
#include "match/game_manager.h"
#include "match/spawn_box.h"
#include "net/network_discovery_custom.h"
#include "net/network_manager_custom.h"
#include "net/network_migration_manager_custom.h"

namespace tanks {

void RegisterGameComponents() {
  platform::RegisterComponent<GameManager>();
  platform::RegisterComponent<SpawnBox>();
  platform::RegisterComponent<Player>();
  platform::RegisterComponent<Bullet>();
  platform::RegisterComponent<NetworkManagerCustom>();
  platform::RegisterComponent<NetworkDiscoveryCustom>();
  platform::RegisterComponent<NetworkMigrationManagerCustom>();
  Player::RegisterNetworking();
  GameManager::RegisterNetworking();
}

}  // namespace tanks
