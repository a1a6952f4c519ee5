// The object table: networked objects by id on the host and on the client, ids handed out
// and freed, spawning and unspawning at the host, scene objects, spawn handlers and the
// templates a client may build.
#include "platform/networking/network_system.h"

#include <algorithm>

#include "platform/networking/network_messages.h"
#include "platform/networking/reconnect_key.h"

namespace platform {

using namespace net_messages;

NetworkIdentity* NetworkSystem::FindServerObject(NetObjectId id) const {
  auto it = serverObjects_.find(id);
  return it == serverObjects_.end() ? nullptr : it->second;
}

// On a device whose own client plays on its host, both sides share the host's table, so the lookup
// goes there. clientObjects_ serves a client without that local link.
NetworkIdentity* NetworkSystem::FindClientObject(NetObjectId id) const {
  if (localClient_) return FindServerObject(id);
  auto it = clientObjects_.find(id);
  return it == clientObjects_.end() ? nullptr : it->second;
}

NetworkIdentity* NetworkSystem::FindObject(NetObjectId id) const {
  if (NetworkIdentity* s = FindServerObject(id)) return s;
  return FindClientObject(id);
}

// A second registration for the same asset replaces both handlers.
void NetworkSystem::RegisterSpawnHandler(const AssetId& assetId, SpawnHandler spawn, UnspawnHandler unspawn) {
  spawnHandlers_[assetId] = {std::move(spawn), std::move(unspawn)};
}

void NetworkSystem::UnregisterSpawnHandler(const AssetId& assetId) { spawnHandlers_.erase(assetId); }

// Keeps the address, not a copy, so the template must stay where it is while it is listed.
// Registering the same one twice leaves a single entry.
void NetworkSystem::RegisterTemplate(const Template& tmpl) {
  if (std::find(templates_.begin(), templates_.end(), &tmpl) == templates_.end()) {
    templates_.push_back(&tmpl);
  }
}

NetObjectId NetworkSystem::NewNetId() {
  // Copied before each allocation, so a changed setting takes effect at the next id. ForgetObject
  // releases ids on the same unscaled clock.
  netIds_.reuseDelay = settings_.idReuseDelay;
  return netIds_.Allocate(world_.unscaledTime());
}

void NetworkSystem::StartServerSide(NetworkIdentity& id) {
  id.isServer_ = true;
  // Runs the callbacks once per spawn. The flag is set before the loop, so a callback that leads
  // back here does not start them again; ForgetObject clears it.
  if (id.serverStarted_) return;
  id.serverStarted_ = true;
  for (NetworkBehaviour* b : id.behaviours_) b->OnStartServer();
}

bool NetworkSystem::Spawn(Object& object, ConnectionId owner) {
  if (!server_) {
    LogError("Spawn of '" + object.name() + "': no server is running.");
    return false;
  }
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id) {
    LogError("Spawn of '" + object.name() + "': the object has no NetworkIdentity.");
    return false;
  }
  // Spawning twice succeeds but changes nothing: the id and the owner stay, and no message goes
  // out.
  if (id->netId_ != 0 && serverObjects_.count(id->netId_)) return true;  // already spawned
  id->netId_ = NewNetId();
  id->owner_ = owner;
  const HostConnection* ownerState = Conn(owner);
  id->ownerKey_ = ownerState ? ownerState->deviceKey : OwnerKey{};
  id->sentActive_ = object.activeSelf();
  // The object enters the table and its owner's list before OnStartServer runs, so a callback can
  // already find it by id.
  serverObjects_[id->netId_] = id;
  if (HostConnection* c = Conn(owner)) c->owned.push_back(id->netId_);
  StartServerSide(*id);
  for (ConnectionId conn : server_->connections()) {
    if (IsReady(conn)) replicator_.WriteSpawn(*id, conn);
  }
  return true;
}

bool NetworkSystem::AddPlayerForConnection(ConnectionId conn, Object& player, int slot) {
  HostConnection* c = Conn(conn);
  auto* id = player.GetComponent<NetworkIdentity>();
  if (!c || !id || slot < 0 || slot >= kMaxPlayerSlots) {
    RefuseLog("AddPlayerForConnection: no such connection, slot or identity.");
    return false;
  }
  // Slots may arrive in any order, and 0 marks an empty one: slot 2 on an empty list makes {0, 0,
  // 0}, and the last entry takes the id below.
  if (c->players.size() <= static_cast<size_t>(slot)) c->players.resize(static_cast<size_t>(slot) + 1, 0);
  // Set before Spawn, so the OnStartServer callbacks and the spawn message written inside it
  // already see the slot.
  id->playerSlot_ = slot;
  if (!Spawn(player, conn)) return false;
  c->players[static_cast<size_t>(slot)] = id->netId_;
  // A tank in play: the connection has joined, and keeps its slot against newcomers.
  if (server_) server_->MarkJoined(conn);
  if (id->localPlayerAuthority && conn != kLocalConnection && settings_.driveTimeout > 0.0) {
    c->TankPlaced(NetNowSeconds() + settings_.driveTimeout, NetNowSeconds());
  }
  return true;
}

void NetworkSystem::Unspawn(Object& object) {
  auto* id = object.GetComponent<NetworkIdentity>();
  if (!id || id->netId_ == 0 || !serverObjects_.count(id->netId_)) return;
  const NetObjectId netId = id->netId_;
  if (server_) replicator_.SendUnspawn(netId);
  // Callbacks still see the id, owner and slot, because ForgetObject wipes them only afterwards.
  for (NetworkBehaviour* b : id->behaviours_) b->OnNetworkDestroy();
  ForgetObject(*id);
}

// Unspawn does nothing for an object that is not spawned, so this also works on plain local
// objects.
void NetworkSystem::Destroy(Object& object) {
  Unspawn(object);
  world_.Destroy(&object);
}

void NetworkSystem::ForgetObject(NetworkIdentity& id) {
  const NetObjectId netId = id.netId_;
  if (netId == 0) return;
  // The pointer check keeps an identity with an outdated id from removing another object's entry
  // or freeing an id still in use.
  if (auto it = serverObjects_.find(netId); it != serverObjects_.end() && it->second == &id) {
    serverObjects_.erase(it);
    netIds_.Release(netId, world_.unscaledTime());
    awaited_.Forget(netId);
  }
  auto it = clientObjects_.find(netId);
  if (it != clientObjects_.end() && it->second == &id) clientObjects_.erase(it);
  // Needs owner_, so it must run before the reset below. A player's entry becomes 0 instead of
  // being erased, since the index is the slot: {5, 9} without object 5 is {0, 9}.
  if (HostConnection* c = Conn(id.owner_)) {
    auto& owned = c->owned;
    owned.erase(std::remove(owned.begin(), owned.end(), netId), owned.end());
    for (auto& p : c->players) {
      if (p == netId) p = 0;
    }
  }
  for (auto& p : localPlayers_) {
    if (p == &id) p = nullptr;
  }
  // Back to the unspawned state: a later Spawn hands out a new id and runs OnStartServer again.
  id.netId_ = 0;
  id.isServer_ = false;
  id.isClient_ = false;
  id.isLocalPlayer_ = false;
  id.serverStarted_ = false;
  id.clientStarted_ = false;
  id.owner_ = kNoConnection;
  id.playerSlot_ = -1;
}

void NetworkSystem::CollectSceneIdentities() {
  sceneIdentities_.clear();
  // Scene order is the same on every device, so the n-th identity is scene object n.
  std::vector<NetworkIdentity*> found;
  // Only identities the scene data placed count; objects created at run time below scene
  // objects (a pool's resting instances) are spawned when they are used.
  for (Object* root : world_.roots()) {
    // Switched-off objects count too; otherwise the numbering would depend on what happens to be
    // active on each device.
    root->GetComponentsInChildren(found, /*includeInactive=*/true);
    for (NetworkIdentity* id : found) {
      if (id->netId_ == 0 && id->object().scene() == world_.activeScene() && world_.activeScene() >= 0) {
        sceneIdentities_.push_back(id);
      }
    }
  }
  // Numbering starts at 1, so three identities get 1, 2 and 3.
  for (size_t i = 0; i < sceneIdentities_.size(); ++i) {
    sceneIdentities_[i]->sceneId_ = static_cast<uint32_t>(i + 1);
  }
}

void NetworkSystem::SpawnSceneObjects() {
  for (NetworkIdentity* id : sceneIdentities_) {
    // An OnStartServer callback earlier in this loop may have spawned this one already.
    if (id->netId_ != 0) continue;
    id->netId_ = NewNetId();
    id->sentActive_ = id->object().activeSelf();
    serverObjects_[id->netId_] = id;
    StartServerSide(*id);
  }
}

// Collecting comes first, as both branches work on the fresh list. The host returns early, so its
// own client never switches off the objects it has just spawned.
void NetworkSystem::OnSceneLoaded(int /*index*/) {
  CollectSceneIdentities();
  if (server_) {
    SpawnSceneObjects();
    if (announceSceneOnLoad_) {
      // Cleared on use, so one request announces one load. By now the scene objects have their
      // ids.
      announceSceneOnLoad_ = false;
      for (ConnectionId conn : server_->connections()) SendSceneTo(conn);
    }
    return;
  }
  if (client_) {
    // Scene objects wait, switched off, until the host spawns them.
    for (NetworkIdentity* id : sceneIdentities_) id->object().SetActive(false);
  }
}

// Behaviours read one after another from the same stream with nothing between them, so each must
// consume exactly what its counterpart wrote, in the same order. On failure the rest are skipped,
// but what earlier ones applied stays.
bool NetworkSystem::ReadState(NetworkIdentity& id, NetReader& r, bool initial) {
  for (NetworkBehaviour* b : id.behaviours_) {
    b->OnDeserialize(r, initial);
    if (!r.ok()) return false;
  }
  return true;
}

// With several behaviours of a matching type, the first in the list takes the call; null when
// there is none.
NetworkBehaviour* NetworkSystem::BehaviourForCall(NetworkIdentity& id, const ComponentType& type) const {
  for (NetworkBehaviour* b : id.behaviours_) {
    if (type.isInstance(*b)) return b;
  }
  return nullptr;
}

}  // namespace platform
