#include "platform/networking/network_identity.h"

#include <algorithm>
#include <map>

#include "platform/networking/network_system.h"
#include "platform/networking/sync_list.h"

namespace platform {
namespace {

std::map<std::pair<int, uint32_t>, RemoteCall>& Calls() {
  static std::map<std::pair<int, uint32_t>, RemoteCall> calls;
  return calls;
}

std::vector<std::pair<std::string, int>>& Classes() {
  static std::vector<std::pair<std::string, int>> classes;
  return classes;
}

}  // namespace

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

// --- registries

bool RegisterRemoteCall(RemoteCallKind kind, uint32_t id, const ComponentType& type,
                        std::string_view name, RemoteCallHandler handler) {
  auto key = std::make_pair(static_cast<int>(kind), id);
  auto it = Calls().find(key);
  if (it != Calls().end()) {
    if (it->second.type == &type && it->second.name == name) return true;  // same again
    LogError("Remote call id " + std::to_string(id) + " of " + std::string(name) +
             " is already taken by " + it->second.name + ".");
    return false;
  }
  Calls().emplace(key, RemoteCall{kind, id, &type, std::string(name), std::move(handler)});
  return true;
}

const RemoteCall* FindRemoteCall(RemoteCallKind kind, uint32_t id) {
  auto it = Calls().find(std::make_pair(static_cast<int>(kind), id));
  return it == Calls().end() ? nullptr : &it->second;
}

void RegisterNetworkClass(std::string_view className, int channel) {
  for (const auto& [name, ch] : Classes()) {
    if (name == className) return;
  }
  Classes().emplace_back(std::string(className), channel);
}

uint32_t NetworkProtocolId() {
  // FNV-1a over the class names, channels and call ids: builds that disagree on any of them
  // are told apart at the handshake instead of misreading each other's messages.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (v >> (8 * i)) & 0xFFu;
      hash *= 16777619u;
    }
  };
  for (const auto& [name, channel] : Classes()) {
    for (char c : name) mix(static_cast<uint8_t>(c));
    mix(static_cast<uint32_t>(channel));
  }
  for (const auto& [key, call] : Calls()) {
    mix(static_cast<uint32_t>(key.first));
    mix(key.second);
  }
  return hash == 0 ? 1u : hash;
}

void RegisterNetworkComponents() { RegisterComponent<NetworkIdentity>(); }

}  // namespace platform
