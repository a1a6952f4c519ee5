/*
 * Turns a carrier's entry into the zone into a score, an announcement and the flag's removal.
 * OnTriggerEnter checks the match, the zone's own flag and the touching object in turn, and adds
 * the score before it asks whether the match is over, since that score may end it. RpcCaptured
 * sends only the carrier's network id, from which OnCaptured finds the name on the receiving
 * device.
 */
#include "pickups/collectible_zone.h"

#include "combat/player.h"
#include "match/game_manager.h"
#include "pickups/collectible_team.h"
#include "pickups/object_spawner.h"
#include "platform/networking.h"
#include "ui/audio_manager.h"
#include "ui/ui_game.h"

namespace tanks {

using namespace platform;

void CollectibleZone::Awake() {
  NetworkBehaviour::Awake();
  scoreClip = FindAudioClip(scoreClipName_);
}

bool CollectibleZone::OwnFlagAtHome() const {
  if (!requireObject) return true;
  // Destroy empties obj() until the next instance is made, so the zone scores nothing while its
  // own required flag waits to respawn.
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
  // Pickup parents a carried flag to its tank, so the search goes through the children; a tank
  // without a flag ends here.
  auto* flag = other.GetComponentInChildren<CollectibleTeam>();
  if (!flag || flag->teamIndex == teamIndex) return;

  const Vec3 here = object().position();
  if (scoreClip) {
    if (AudioManager* audio = AudioManager::GetInstance(world())) audio->Play3D(scoreClip, here, 0.f);
  }
  gm->AddScore(ScoreType::Capture, teamIndex);
  if (const Player* carrier = other.GetComponent<Player>()) RpcCaptured(carrier->netId());
  if (gm->IsGameOver()) {
    // A dedicated server has no tank of its own: the carrier sends the call then.
    Player* sender = gm->localPlayer ? gm->localPlayer : other.GetComponent<Player>();
    if (sender) sender->RpcGameOver(teamIndex);
    return;
  }
  ObjectSpawner* flagSpawner = flag->spawner();
  // The home state goes before Destroy, which clears the spawner's obj(): a Return applied after
  // that would find no instance and do nothing.
  const int index = gm->AddBufferedCollectible(flag->netId(), flag->SpawnerPosition(), 0);
  gm->OnCollectibleStateChanged(SyncListOp::Set, index);
  if (flagSpawner) flagSpawner->Destroy();
}

void CollectibleZone::RpcCaptured(uint32_t carrierId) {
  SendRpc(kRpcCaptured, "RpcCaptured", [carrierId](NetWriter& w) { w.WritePacked(carrierId); });
}

void CollectibleZone::OnCaptured(uint32_t carrierId) {
  const GameManager* gm = GameManager::GetInstance(world());
  if (!gm || !gm->IsTeam(teamIndex)) return;
  const Team& team = gm->teams[static_cast<size_t>(teamIndex)];
  NetworkIdentity* id = network().FindObject(carrierId);
  const Player* carrier = id ? id->object().GetComponent<Player>() : nullptr;
  // The carrier may not be found on this device, so the message falls back to a general name.
  const std::string name = carrier ? carrier->myName : std::string("A tank");
  LogInfo(name + " captured the flag for " + team.name + ".");
  if (gm->ui) gm->ui->ShowCapture(name, team);
}

void CollectibleZone::RegisterNetworking() {
  RegisterRemoteCall(RemoteCallKind::Rpc, kRpcCaptured, ComponentTypeOf<CollectibleZone>(), "RpcCaptured",
                     [](NetworkBehaviour& b, NetReader& r) {
                       const uint32_t carrierId = r.ReadPacked();
                       // A call whose id could not be read is dropped.
                       if (r.ok()) static_cast<CollectibleZone&>(b).OnCaptured(carrierId);
                     });
}

// No replicated state.
bool CollectibleZone::OnSerialize(NetWriter&, bool) { return false; }
void CollectibleZone::OnDeserialize(NetReader&, bool) {}

}  // namespace tanks
