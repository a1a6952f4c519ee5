#include "platform/networking/network_identity.h"

#include <algorithm>

#include "platform/networking/network_system.h"
#include "platform/networking/sync_list.h"

namespace platform {
// --- NetworkIdentity

void NetworkIdentity::Awake() {
  CollectBehaviours();
  // The asset id is the template this object was built from; scene objects have none.
  if (const Template* t = object().sourceTemplate()) assetId_ = t->assetId();
}

void NetworkIdentity::CollectBehaviours() {
  object().GetComponentsInChildren(behaviours_, /*includeInactive=*/true);
  for (NetworkBehaviour* b : behaviours_) b->identity_ = this;
}

void NetworkIdentity::OnDestroy() { behaviours_.clear(); }

// --- NetworkBehaviour

NetworkSystem& NetworkBehaviour::network() const { return NetworkSystem::Of(world()); }

void NetworkBehaviour::Awake() {
  if (!identity_) {
    if (auto* id = object().GetComponentInParent<NetworkIdentity>()) {
      identity_ = id;
      auto& list = id->behaviours_;
      if (std::find(list.begin(), list.end(), this) == list.end()) id->CollectBehaviours();
    }
  }
}

void NetworkBehaviour::ClearAllDirtyBits() { dirtyBits_ = 0; }

void NetworkBehaviour::RegisterSyncList(SyncListBase& list) {
  list.owner_ = this;
  syncLists_.push_back(&list);
}

bool NetworkBehaviour::OnSerialize(NetWriter& writer, bool initialState) {
  // The default form carries the registered lists, each at its own dirty bit.
  if (initialState) {
    for (SyncListBase* list : syncLists_) list->WriteFull(writer);
    return !syncLists_.empty();
  }
  uint32_t mask = 0;
  for (SyncListBase* list : syncLists_) mask |= dirtyBits_ & list->dirtyBit();
  writer.WritePacked(mask);
  for (SyncListBase* list : syncLists_) {
    if (mask & list->dirtyBit()) list->WriteFull(writer);
  }
  return mask != 0;
}

void NetworkBehaviour::OnDeserialize(NetReader& reader, bool initialState) {
  // Every list of the form is read before any is replaced: a malformed form changes none.
  const uint32_t mask = initialState ? 0u : reader.ReadPacked();
  auto carried = [&](const SyncListBase* list) { return initialState || (mask & list->dirtyBit()) != 0; };
  for (SyncListBase* list : syncLists_) {
    if (carried(list) && !list->ParseFull(reader)) return;
  }
  if (!reader.ok()) return;
  for (SyncListBase* list : syncLists_) {
    if (carried(list)) list->CommitParsed();
  }
}

bool NetworkBehaviour::HostAlsoPlays() const {
  if (!isServer()) return false;
  NetworkSystem& net = network();
  return net.clientActive() && net.isLocalClient();
}

NetworkBehaviour::CallRoute NetworkBehaviour::BeginCommand(uint32_t id, std::string_view name,
                                                           NetWriter*& out) {
  NetworkSystem& net = network();
  // A host-side object (the host's own tank, or one the host drives itself, like a bot) runs
  // its commands here, whether or not this host also plays.
  if (isServer()) return CallRoute::RunHere;
  if (!net.clientActive()) {
    LogError("Command function " + std::string(name) + " called on server.");
    return CallRoute::Dropped;
  }
  out = &net.BeginMessage(kMsgCommand);
  out->WritePacked(id);
  out->WritePacked(netId());
  return CallRoute::Sent;
}

void NetworkBehaviour::FinishCommand() { network().SendCommandToServer(); }

NetWriter* NetworkBehaviour::BeginRpc(uint32_t id, std::string_view name) {
  NetworkSystem& net = network();
  if (!net.serverActive()) {
    LogError("RPC Function " + std::string(name) + " called on client.");
    return nullptr;
  }
  NetWriter* out = &net.BeginMessage(kMsgRpc);
  out->WritePacked(id);
  out->WritePacked(netId());
  rpcId_ = id;
  rpcArgsStart_ = out->size();
  return out;
}

void NetworkBehaviour::FinishRpc() {
  NetworkSystem& net = network();
  // A host without a client of its own (a dedicated server) would never run the call's body:
  // it runs it here, from the same arguments, so its copy of the world changes as a playing
  // host's does (a dead tank switched off and moved, the match ended).
  const bool runHere = !(net.clientActive() && net.isLocalClient());
  if (runHere) {
    const auto bytes = net.writer_.bytes();
    net.rpcArgs_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(rpcArgsStart_), bytes.end());
  }
  net.SendToReadyClients(NetChannel::Reliable, /*includeLocal=*/true);
  if (!runHere) return;
  const RemoteCall* call = FindRemoteCall(RemoteCallKind::Rpc, rpcId_);
  if (!call || !call->type->isInstance(*this)) return;
  // The body may send calls of its own, which reuse the buffer.
  std::vector<uint8_t> args = std::move(net.rpcArgs_);
  NetReader reader(args);
  call->handler(*this, reader);
  net.rpcArgs_ = std::move(args);
}

// --- SyncListBase

void SyncListBase::Changed(SyncListOp op, int index, const std::function<void(NetWriter&)>& writeItem) {
  if (!owner_) return;
  owner_->SetDirtyBit(dirtyBit_);
  if (!owner_->isServer()) return;
  owner_->network().SendListChange(*owner_, *this, op, index, writeItem);
  if (owner_->HostAlsoPlays()) RunCallback(op, index);
}

void RegisterNetworkComponents() { RegisterComponent<NetworkIdentity>(); }

}  // namespace platform
