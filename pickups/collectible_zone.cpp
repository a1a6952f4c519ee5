#include "pickups/collectible_zone.h"

#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/collectible_team.h"
#include "pickups/object_spawner.h"
#include "ui/audio_manager.h"

namespace tanks {

using namespace platform;

void CollectibleZone::Awake() {
  NetworkBehaviour::Awake();
  scoreClip = FindAudioClip(scoreClipName_);
}

bool CollectibleZone::OwnFlagAtHome() const {
  if (!requireObject) return true;
  Object* current = requireObject->obj();
  auto* flag = current ? current->GetComponent<CollectibleTeam>() : nullptr;
  return flag && current->activeInHierarchy() && flag->carrierId == 0 &&
         AtHomePosition(current->position(), requireObject->object().position());
}

void CollectibleZone::OnTriggerEnter(Object& other) {
  if (!isServer()) return;
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm || gm->IsGameOver()) return;
  if (!OwnFlagAtHome()) return;
  // Only a carrier scores: a flag's own trigger meeting the zone is not a capture.
  if (other.GetComponent<Collectible>()) return;
  auto* flag = other.GetComponentInChildren<CollectibleTeam>();
  if (!flag || flag->teamIndex == teamIndex) return;

  const Vec3 here = object().position();
  if (scoreClip) {
    if (AudioManager* audio = AudioManager::GetInstance(world())) audio->Play3D(scoreClip, here, 0.f);
  }
  gm->AddScore(ScoreType::Capture, teamIndex);
  if (gm->IsGameOver()) {
    // A dedicated server has no tank of its own: the carrier sends the call then.
    Player* sender = gm->localPlayer ? gm->localPlayer : other.GetComponent<Player>();
    if (sender) sender->RpcGameOver(teamIndex);
    return;
  }
  ObjectSpawner* flagSpawner = flag->spawner();
  const int index = gm->AddBufferedCollectible(flag->netId(), flag->SpawnerPosition(), 0);
  gm->OnCollectibleStateChanged(SyncListOp::Set, index);
  if (flagSpawner) flagSpawner->Destroy();
}

// No replicated state.
bool CollectibleZone::OnSerialize(NetWriter&, bool) { return false; }
void CollectibleZone::OnDeserialize(NetReader&, bool) {}

}  // namespace tanks
