/*
 * Passes each pickup and objective class to the platform's component registration in one call,
 * then runs the zone type's separate networking registration.
 */
#include "pickups/register_objectives.h"

#include "pickups/collectible.h"
#include "pickups/collectible_team.h"
#include "pickups/collectible_zone.h"
#include "pickups/object_spawner.h"
#include "pickups/powerups.h"

namespace tanks {

void RegisterObjectiveComponents() {
  platform::RegisterComponent<Collectible>();
  // Base registration doesn't cover subclasses: each power-up's Describe adds its own fields, such
  // as amount, after calling Collectible's.
  platform::RegisterComponent<PowerupHealth>();
  platform::RegisterComponent<PowerupShield>();
  platform::RegisterComponent<PowerupBullet>();
  platform::RegisterComponent<CollectibleTeam>();
  platform::RegisterComponent<ObjectSpawner>();
  platform::RegisterComponent<CollectibleZone>();
  CollectibleZone::RegisterNetworking();
}

}  // namespace tanks
