/*
 * Settles on the host what a tank's touch does to a flag and records it as a buffered state, with
 * the tank as carrier for an enemy or carrier 0 at the spawner for a team mate. Apply only answers
 * whether the touch counts. The entry is written first, because OnCollectibleStateChanged gets
 * just its index.
 */
#include "pickups/collectible_team.h"

#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/object_spawner.h"

namespace tanks {

using namespace platform;

void CollectibleTeam::Colorize(int team) {
  if (!targetRenderer) return;
  const GameManager* gm = GameManager::GetInstance(world());
  if (!gm || !gm->IsTeam(team)) {
    targetRenderer->SetColor(baseMaterial);
    return;
  }
  targetRenderer->SetColor(gm->teams[static_cast<size_t>(team)].material);
}

bool CollectibleTeam::AtHome() const { return AtHomePosition(object().position(), SpawnerPosition()); }

bool CollectibleTeam::Apply(Player* p) {
  if (!InPlay(p) || carrierId != 0) return false;
  // With a flag of team 1 at home, a tank of team 1 gets false and one of team 0 true.
  return !(p->teamIndex == teamIndex && AtHome());
}

void CollectibleTeam::OnTriggerEnter(Object& other) {
  if (!isServer()) return;
  Player* tank = TankOf(other);
  if (!Apply(tank)) return;
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm) return;
  if (tank->teamIndex != teamIndex) {
    const int index = gm->AddBufferedCollectible(netId(), SpawnerPosition(), tank->netId());
    gm->OnCollectibleStateChanged(SyncListOp::Set, index);
    return;
  }
  // A team mate touching its flag away from home sends it home.
  for (size_t i = 0; i < gm->collects.size(); ++i) {
    if (gm->collects[i].objId != netId()) continue;
    const int index = gm->AddBufferedCollectible(netId(), SpawnerPosition(), 0);
    gm->OnCollectibleStateChanged(SyncListOp::Set, index);
    return;
  }
}

}  // namespace tanks
