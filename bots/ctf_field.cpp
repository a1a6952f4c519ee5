/*
 * Picks out the two flag spawners that matter to a bot and turns their current state into the
 * situation its goal is chosen from. Find scans the capture zones and stores the spawners' ids;
 * Read then hands each id to ReadFlag, which fills one flag view. The role in the situation is
 * left to the caller.
 */
#include "bots/ctf_field.h"

#include <vector>

#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/collectible_team.h"
#include "pickups/collectible_zone.h"
#include "pickups/object_spawner.h"
#include "platform/networking.h"

namespace tanks {

using namespace platform;

bool CtfField::Find(World& world, int team) {
  // Cleared first, so a search that fails leaves the field inactive whatever an earlier one found.
  active_ = false;
  const GameManager* gm = GameManager::GetInstance(world);
  if (!gm || gm->gameMode != GameMode::CTF) return false;
  std::vector<CollectibleZone*> zones;
  world.FindComponents(zones);
  const CollectibleZone* own = nullptr;
  const CollectibleZone* enemy = nullptr;
  for (const CollectibleZone* z : zones) {
    // A zone without a spawner is passed over, since both chosen zones have theirs dereferenced
    // below.
    if (!z->requireObject) continue;
    if (z->teamIndex == team) {
      if (!own) own = z;
    } else if (!enemy) {
      enemy = z;  // with more than two teams, the first other team's flag
    }
  }
  if (!own || !enemy) return false;
  ownSpawner_ = own->requireObject->object().id();
  enemySpawner_ = enemy->requireObject->object().id();
  active_ = true;
  return true;
}

void CtfField::Read(World& world, const Player& self, CtfSituation& out) const {
  out.self = self.object().position();
  ReadFlag(world, ownSpawner_, self, out.ownFlag);
  ReadFlag(world, enemySpawner_, self, out.enemyFlag);
}

void CtfField::ReadFlag(World& world, ObjectId spawnerId, const Player& self, CtfFlagView& out) const {
  // Starting from a blank view lets each early return leave the rest false. A flag off the field
  // still gets its home, which ChooseCtfGoal uses as a destination.
  out = CtfFlagView{};
  Object* spawnerObject = world.Find(spawnerId);
  const auto* spawner = spawnerObject ? spawnerObject->GetComponent<ObjectSpawner>() : nullptr;
  if (!spawner) return;
  out.home = spawnerObject->position();
  Object* instance = spawner->obj();
  const auto* flag = instance && instance->activeInHierarchy() ? instance->GetComponent<CollectibleTeam>() : nullptr;
  if (!flag) return;
  out.present = true;
  out.position = instance->position();
  out.atHome = flag->carrierId == 0 && flag->AtHome();
  if (flag->carrierId == 0) return;
  out.carried = true;
  out.carriedBySelf = flag->carrierId == self.netId();
  NetworkIdentity* carrier = NetworkSystem::Of(world).FindServerObject(flag->carrierId);
  const Player* tank = carrier ? carrier->object().GetComponent<Player>() : nullptr;
  // A carrier that cannot be found is placed at the flag and not counted as a team mate.
  out.carrierPosition = tank ? tank->object().position() : out.position;
  out.carriedByTeamMate = tank && !out.carriedBySelf && tank->teamIndex == self.teamIndex;
}

}  // namespace tanks
