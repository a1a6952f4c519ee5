// Networked objects: NetworkIdentity marks an object tree as one networked object and
// NetworkBehaviour is the base of every component that replicates state or sends calls.
//
// An object with a NetworkIdentity exists on the host and on every ready client under one
// 32-bit object id (0 = none). Objects spawned at run time are created on clients from the
// template with the same 128-bit asset id (or by a spawn handler registered for it);
// identities that are part of a scene exist in every copy of that scene and are switched on
// for clients when the host spawns them.
//
// Replication: a behaviour keeps a dirty mask of its replicated fields (SetSyncVar); the
// host periodically writes each dirty object's delta form to its clients, and late joiners
// get the initial form with the spawn. Commands go from an object's owner to the host;
// remote calls go from the host to every client, its own local client included.
// Main thread only. The NetworkSystem of the object's World does the traffic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"
#include "platform/networking/call_registry.h"
#include "platform/networking/reconnect_key.h"
#include "platform/networking/types.h"
#include "platform/networking/wire.h"

namespace platform {

class NetworkBehaviour;
class NetworkSystem;
class SyncListBase;

using NetObjectId = uint32_t;

class NetworkIdentity : public Component {
 public:
  static constexpr std::string_view kTypeName = "NetworkIdentity";

  // The owner's client drives this object's pose and may send its commands.
  bool localPlayerAuthority = false;

  template <class B>
  static void Describe(B& t) {
    t.Field("localPlayerAuthority", &NetworkIdentity::localPlayerAuthority);
  }

  NetObjectId netId() const { return netId_; }
  const AssetId& assetId() const { return assetId_; }
  uint32_t sceneId() const { return sceneId_; }
  bool isServer() const { return isServer_; }
  bool isClient() const { return isClient_; }
  bool isLocalPlayer() const { return isLocalPlayer_; }
  // The connection that owns this object, as the host numbers its connections
  // (kNoConnection for objects the host owns). Known on the host and, from the spawn
  // message, on every client.
  ConnectionId connectionToClient() const { return owner_; }
  // Host: a player object waiting for its owner to come back (its link broke, or it was
  // taken over from a lost host); it belongs to no connection meanwhile.
  bool awaitingOwner() const { return isServer_ && playerSlot_ >= 0 && owner_ == kNoConnection; }
  // Whether the host-side start (OnStartServer) has run for this object.
  bool serverStarted() const { return serverStarted_; }
  // Player slot of the owner's connection, or -1 when this is not a player object.
  int playerSlot() const { return playerSlot_; }
  const std::vector<NetworkBehaviour*>& behaviours() const { return behaviours_; }

  void Awake() override;
  void OnDestroy() override;

 private:
  friend class NetworkSystem;
  friend class Replicator;  // writes spawns, activity and state
  friend class NetworkBehaviour;
  void CollectBehaviours();

  NetObjectId netId_ = 0;
  AssetId assetId_;
  uint32_t sceneId_ = 0;
  bool isServer_ = false;
  bool isClient_ = false;
  bool isLocalPlayer_ = false;
  bool clientStarted_ = false;
  bool serverStarted_ = false;
  bool pendingOwner_ = false;  // client: the spawn said "yours", start as local player
  bool sentActive_ = true;     // host: the activity clients last heard of
  OwnerKey ownerKey_{};        // the owner's device key (reconnect_key.h)
  bool keptFromLostHost_ = false;  // client: kept through a host loss, not yet spawned again
  ConnectionId owner_ = kNoConnection;
  int playerSlot_ = -1;
  std::vector<NetworkBehaviour*> behaviours_;
};

class NetworkBehaviour : public Component {
 public:
  NetworkIdentity* identity() const { return identity_; }
  NetObjectId netId() const { return identity_ ? identity_->netId() : 0; }
  bool isServer() const { return identity_ && identity_->isServer(); }
  bool isClient() const { return identity_ && identity_->isClient(); }
  bool isLocalPlayer() const { return identity_ && identity_->isLocalPlayer(); }
  ConnectionId connectionToClient() const {
    return identity_ ? identity_->connectionToClient() : kNoConnection;
  }
  NetworkSystem& network() const;

  // Writes the initial form (every field) or the delta form (mask, then the dirty fields).
  // Returns whether it wrote state; the delta form writes the mask 0 alone when clean.
  virtual bool OnSerialize(NetWriter& writer, bool initialState);
  // Reads a form written by OnSerialize. All or nothing: read every field first and store
  // (or pass to change handlers) only when the reader is still ok(), so a cut-short or
  // malformed form leaves the behaviour as it was; the layer then refuses the message. The
  // default reads the registered lists that way.
  virtual void OnDeserialize(NetReader& reader, bool initialState);
  // Before the object starts on a client: after the initial state was read.
  virtual void PreStartClient() {}
  virtual void OnStartServer() {}
  virtual void OnStartClient() {}
  virtual void OnStartLocalPlayer() {}
  virtual void OnNetworkDestroy() {}

  uint32_t dirtyBits() const { return dirtyBits_; }
  void SetDirtyBit(uint32_t bits) { dirtyBits_ |= bits; }
  void ClearAllDirtyBits();

  // Stores a replicated variable on the host and marks its bit when the value changed.
  template <class T>
  void SetSyncVar(const T& value, T& field, uint32_t bit) {
    if (field == value) return;
    field = value;
    dirtyBits_ |= bit;
  }
  // The same for a variable with a change handler: on a host that also plays, the handler
  // runs first (it stores the value and updates the view); re-entry from the handler into
  // this setter does not run it again.
  template <class T, class Hook>
  void SetSyncVar(const T& value, T& field, uint32_t bit, Hook&& hook) {
    const bool changed = !(field == value);
    if (HostAlsoPlays() && !inSyncVarHook_) {
      inSyncVarHook_ = true;
      hook(value);
      inSyncVarHook_ = false;
    }
    field = value;
    if (changed) dirtyBits_ |= bit;
  }

  // Replicated lists of this behaviour; the host writes their full form at bit `bit` of the
  // mask (see SyncList). Register in Awake.
  void RegisterSyncList(SyncListBase& list);
  const std::vector<SyncListBase*>& syncLists() const { return syncLists_; }

  // Commands: run the body here on a host-side object (with or without a local client), send
  // it otherwise. Logs "Command function <name> called on server." and drops it when the
  // object is not the host's and this device runs no client.
  enum class CallRoute { Dropped, RunHere, Sent };
  template <class WriteArgs>
  CallRoute SendCommand(uint32_t id, std::string_view name, WriteArgs&& writeArgs);
  // Remote calls: sent to every ready client, the host's own included. Logs "RPC Function
  // <name> called on client." and drops it when this device runs no server. A host without a
  // local client (a dedicated server) runs the call's body itself as well.
  template <class WriteArgs>
  bool SendRpc(uint32_t id, std::string_view name, WriteArgs&& writeArgs);

  void Awake() override;

 private:
  friend class NetworkIdentity;
  friend class NetworkSystem;
  friend class Replicator;  // writes and clears the dirty state
  friend class SyncListBase;
  bool HostAlsoPlays() const;
  CallRoute BeginCommand(uint32_t id, std::string_view name, NetWriter*& out);
  NetWriter* BeginRpc(uint32_t id, std::string_view name);
  void FinishCommand();
  void FinishRpc();

  NetworkIdentity* identity_ = nullptr;
  uint32_t dirtyBits_ = 0;
  bool inSyncVarHook_ = false;
  uint32_t rpcId_ = 0;          // the remote call being written
  size_t rpcArgsStart_ = 0;     // where its arguments begin in the message
  std::vector<SyncListBase*> syncLists_;
};

template <class WriteArgs>
NetworkBehaviour::CallRoute NetworkBehaviour::SendCommand(uint32_t id, std::string_view name,
                                                          WriteArgs&& writeArgs) {
  NetWriter* out = nullptr;
  const CallRoute route = BeginCommand(id, name, out);
  if (route != CallRoute::Sent) return route;
  writeArgs(*out);
  FinishCommand();
  return route;
}

template <class WriteArgs>
bool NetworkBehaviour::SendRpc(uint32_t id, std::string_view name, WriteArgs&& writeArgs) {
  NetWriter* out = BeginRpc(id, name);
  if (!out) return false;
  writeArgs(*out);
  FinishRpc();
  return true;
}


void RegisterNetworkComponents();

}  // namespace platform
