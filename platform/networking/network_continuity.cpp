// Continuity: a match outlives a broken link and a lost host. Objects of a connection whose
// link broke are held for it; a device that takes over as host keeps the lost host's
// objects and waits for their owners; an owner claims them back with its key; a host that
// took over hands the match back when the lost host turns out to be there after all.
#include "platform/networking/network_system.h"

#include <algorithm>
#include <limits>

#include "platform/crypto.h"
#include "platform/networking/network_messages.h"
#include "platform/networking/reconnect_key.h"

namespace platform {

using namespace net_messages;

// Host migration: the objects this device held as a client of the lost host carry on under
// their ids as host objects, and start as host objects (their host start runs). Objects a
// connection owned wait for their owner to reconnect and prove who it was; this device's own
// wait for its local client likewise.
void NetworkSystem::PromoteClientObjects() {
  const double deadline = settings_.reconnectWindow > 0.0 ? world_.unscaledTime() + settings_.reconnectWindow
                                                          : std::numeric_limits<double>::infinity();
  std::vector<NetObjectId> ids;
  ids.reserve(clientObjects_.size());
  for (auto& [netId, identity] : clientObjects_) ids.push_back(netId);
  std::sort(ids.begin(), ids.end());
  for (NetObjectId netId : ids) {
    NetworkIdentity* identity = clientObjects_[netId];
    serverObjects_[netId] = identity;
    netIds_.NoteInUse(netId);
    identity->sentActive_ = identity->object().activeSelf();
    identity->keptFromLostHost_ = false;
    // A player object already missing its owner at the lost host (held there for a broken
    // link, or itself taken over from an earlier host) cannot be claimed here, but waits
    // as long as the others before it leaves.
    if (identity->owner_ != kNoConnection || identity->playerSlot_ >= 0) {
      awaited_.KeepFromLostHost(identity->owner_, identity->ownerKey_, netId, deadline);
      identity->owner_ = kNoConnection;
    }
  }
  clientObjects_.clear();
  for (NetObjectId netId : ids) {
    if (NetworkIdentity* identity = FindServerObject(netId)) StartServerSide(*identity);
  }
}

std::vector<NetObjectId> NetworkSystem::ObjectsAwaitingOwner() const {
  std::vector<NetObjectId> out;
  for (const AwaitedOwners::Group& a : awaited_.groups()) {
    for (NetObjectId id : a.objects) {
      if (FindServerObject(id)) out.push_back(id);
    }
  }
  return out;
}

// The objects of a connection whose link broke wait for it, owned by nobody, for the
// reconnect window; its player slots go with them.
void NetworkSystem::HoldObjectsOf(ConnectionId conn, HostConnection& c) {
  for (NetObjectId netId : c.owned) {
    if (NetworkIdentity* id = FindServerObject(netId)) id->owner_ = kNoConnection;
  }
  LogInfo("Connection " + std::to_string(conn) + " lost its link; its " + std::to_string(c.owned.size()) +
          " objects wait " + std::to_string(static_cast<int>(settings_.reconnectWindow)) + " s for it.");
  awaited_.Hold(conn, c.deviceKey, std::move(c.owned),
                world_.unscaledTime() + settings_.reconnectWindow, c.ipv4);
}

void NetworkSystem::ReleaseHeld(const AwaitedOwners::Group& gone) {
  if (listener_.serverHeldObjectsExpired) listener_.serverHeldObjectsExpired(gone.objects);
  for (NetObjectId netId : gone.objects) {
    if (NetworkIdentity* id = FindServerObject(netId)) Destroy(id->object());
  }
}

void NetworkSystem::ExpireHeldObjects() {
  const double now = world_.unscaledTime();
  while (const std::optional<AwaitedOwners::Group> gone = awaited_.TakeExpired(now)) {
    LogInfo(gone->previousConnection == kNoConnection
                ? std::string("Objects whose owner was already missing at the previous host leave the match.")
                : "Connection " + std::to_string(gone->previousConnection) + " did not come back; its objects leave the match.");
    ReleaseHeld(*gone);
  }
}

// A new connection takes a seat (once it is ready, after any claim of its own): seats held for
// broken links count against the match's and the address's caps, and the oldest of them give
// way when it would not fit otherwise.
void NetworkSystem::MakeRoomForNewcomer(ConnectionId conn) {
  const auto address = server_->peerAddress(conn);
  if (!address) return;
  int open = 0, openFromAddress = 0;
  for (ConnectionId other : server_->connections()) {
    if (other == kLocalConnection) continue;
    ++open;
    const auto at = server_->peerAddress(other);
    if (at && at->ipv4 == address->ipv4) ++openFromAddress;
  }
  const auto giveWay = [&](const std::vector<AwaitedOwners::Group>& gone, const char* full) {
    for (const AwaitedOwners::Group& g : gone) {
      LogInfo("Connection " + std::to_string(g.previousConnection) + " is away and " + full +
              " has no seat left: its held objects give way to connection " + std::to_string(conn) + ".");
      ReleaseHeld(g);
    }
  };
  giveWay(awaited_.TakeOverCap(openFromAddress, maxPerAddress_, address->ipv4), "its address");
  giveWay(awaited_.TakeOverCap(open, maxConnections_), "the match");
}

// A player claims its objects back, after a host migration or a broken link: the claim is
// signed with the device key the objects were kept for, over this host's challenge for the
// claiming connection, so nobody can take another player's tank, and a claim seen by
// another host (an elected one, or a fake one) is worthless here.
void NetworkSystem::HandleClaim(ConnectionId conn, NetReader& r) {
  ClaimMessage m;
  if (!m.Read(r)) return;
  const uint32_t previous = m.previousConnection;
  HostConnection* c = Conn(conn);
  if (!c) return;
  if (!crypto::Ed25519Verify(m.key, ClaimSigningBytes(c->challenge, previous), m.signature)) {
    Refuse(conn, "Connection " + std::to_string(conn) + " claimed the objects of connection " +
                     std::to_string(previous) + " with a signature that does not check out; refused.");
    return;
  }
  if (IsSet(c->deviceKey) && c->deviceKey != m.key) {
    Refuse(conn, "Connection " + std::to_string(conn) + " claimed objects with another device's key; refused.");
    return;
  }
  c->deviceKey = m.key;
  // One device, one tank: a connection that already plays (a tank in a slot, or a claim
  // granted before) is refused any further claim, so chained claims for the tanks of other
  // connections of one device cannot put several tanks under one driver. An honest device
  // claims once, before it asks for a player.
  const bool plays = c->claimed || std::any_of(c->players.begin(), c->players.end(), [&](NetObjectId id) {
    const NetworkIdentity* p = id != 0 ? FindServerObject(id) : nullptr;
    return p && !p->object().destroyed();
  });
  if (plays) {
    Refuse(conn, "Connection " + std::to_string(conn) + " claimed the objects of connection " +
                     std::to_string(previous) + " while it has a tank of its own; refused.");
    return;
  }
  // A client notices a broken link sooner than its host does: one that comes back while its
  // old connection still looks open here is that same device (it signed with its key), so
  // the old connection is taken as broken now, and its objects held for the claim below.
  if (HostConnection* old = previous != conn ? Conn(static_cast<ConnectionId>(previous)) : nullptr;
      old && previous != kLocalConnection && IsSet(old->deviceKey) && old->deviceKey == m.key) {
    const auto stale = static_cast<ConnectionId>(previous);
    if (listener_.serverConnectionBroken) listener_.serverConnectionBroken(stale);
    HoldObjectsOf(stale, *old);
    old->Close();
    peersList_.Changed();
    server_->Disconnect(stale);
  }
  AwaitedOwners::Group claimed;
  const AwaitedOwners::Claim claim = awaited_.TakeClaim(static_cast<ConnectionId>(previous), m.key, claimed);
  if (claim == AwaitedOwners::Claim::NothingHeld) return;  // nothing of that connection is left here
  if (claim == AwaitedOwners::Claim::WrongKey) {
    // A well-formed claim that is not allowed: refused through the one channel, so it counts
    // toward the sender's fault window and its lines are capped like every other refusal.
    Refuse(conn, "Connection " + std::to_string(conn) + " claimed the objects of connection " +
                     std::to_string(previous) + ", which wait for another device (a wrong key); refused.");
    return;
  }
  const std::vector<NetObjectId> objects = std::move(claimed.objects);
  const bool fromLostHost = claimed.fromLostHost;
  c->claimed = true;
  for (NetObjectId netId : objects) {
    NetworkIdentity* id = FindServerObject(netId);
    if (!id) continue;
    id->owner_ = conn;
    id->ownerKey_ = c->deviceKey;
    c->owned.push_back(netId);
    if (id->playerSlot_ >= 0 && id->playerSlot_ < kMaxPlayerSlots) {
      const auto slot = static_cast<size_t>(id->playerSlot_);
      if (c->players.size() <= slot) c->players.resize(slot + 1, 0);
      c->players[slot] = netId;
      if (server_) server_->MarkJoined(conn);
      if (id->localPlayerAuthority && settings_.driveTimeout > 0.0) {
        c->TankPlaced(NetNowSeconds() + settings_.driveTimeout, NetNowSeconds());
      }
    }
    // Every client learns the new owner and its key (a later host needs them), and the
    // claimer that the object is its own again.
    for (ConnectionId to : server_->connections()) {
      if (to != kLocalConnection && IsReady(to)) replicator_.WriteSpawn(*id, to);
    }
  }
  LogInfo("Connection " + std::to_string(conn) + " took back " + std::to_string(objects.size()) +
          " objects of connection " + std::to_string(previous) + (fromLostHost ? " of the previous host." : "."));
}

// Asks with bare connections whether `target` answers: one attempt at a time, each kept for
// a second unless the host answered its handshake. A host that was only stalled answers the
// attempt still waiting in its socket as soon as it runs again; one whose link came back
// answers the attempt's next resend. True once an attempt got through (the caller closes
// it); false meanwhile, and for good when no socket can be had (the probe is then empty).
bool NetworkSystem::Probe(const NetAddress& target) {
  constexpr double kProbeAttemptSeconds = 1.0;
  const double now = world_.unscaledTime();
  if (probe_) {
    probe_->Service();
    if (probe_->state() == NetClient::State::Connected) return true;
    if (probe_->state() == NetClient::State::Connecting &&
        (probe_->hostAnswered() || now < probeAttemptStart_ + kProbeAttemptSeconds)) {
      return false;
    }
  }
  NetClientConfig config = clientConfig_;
  config.silenceMs = 0;
  probe_ = std::make_unique<NetClient>();
  probe_->SetConfig(config);
  probeAttemptStart_ = now;
  if (!probe_->Connect(target)) probe_.reset();
  return false;
}

// A host that took over from a host whose link broke asks whether that host (the origin) is
// still there; if it answers, the break was this device's own, or the origin was only
// stalled: the match goes back to it.
void NetworkSystem::ServiceProbe() {
  if (!probing_) return;
  if (!hostLink_.OriginLive(world_.unscaledTime())) {
    probing_ = false;  // the lost host held nothing for this device any longer
    probe_.reset();
    return;
  }
  if (!Probe(hostLink_.origin()->address)) {
    if (!probe_) probing_ = false;
    return;
  }
  // Reaching this very host (it listens on every address of this machine) says nothing.
  const uint16_t own = probe_->localPort();
  const bool self = std::any_of(server_->connections().begin(), server_->connections().end(), [&](ConnectionId c) {
    const auto address = server_->peerAddress(c);
    return address && address->port == own;
  });
  if (self) {
    probing_ = false;
    probe_.reset();
    return;
  }
  HandBackToLostHost();
}

// The lost host is there after all: this device stops hosting and goes back to it as a
// client. What it kept from that host becomes client copies again, kept for the claim;
// what it made while hosting leaves; its own client's local players stay its own.
void NetworkSystem::HandBackToLostHost() {
  LogInfo("The previous host " + hostLink_.origin()->address.ToString() + " answered: handing the match back to it.");
  probing_ = false;
  probe_.reset();
  std::vector<NetworkIdentity*> kept, made;
  for (auto& [netId, identity] : serverObjects_) {
    const bool fromLostHost = std::find(promotedIds_.begin(), promotedIds_.end(), netId) != promotedIds_.end();
    (fromLostHost ? kept : made).push_back(identity);
  }
  promotedIds_.clear();
  if (client_) {
    stoppingClient_ = true;
    client_->Disconnect();
    stoppingClient_ = false;
    client_.reset();
    clientDispatch_.reset();
  }
  clientReliable_.Clear();
  clientUnreliable_.Clear();
  channel_.Reset();
  upstreamHeld_ = false;
  localClient_ = false;
  clientLoadedScene_ = false;
  clientReady_ = false;
  hostConnectionId_ = kNoConnection;
  server_->Stop();
  server_.reset();
  serverDispatch_.reset();
  awaited_.Clear();
  conns_.clear();
  serverObjects_.clear();
  for (NetworkIdentity* id : kept) {
    id->isServer_ = false;
    id->serverStarted_ = false;
    id->isClient_ = false;
    id->keptFromLostHost_ = true;
    clientObjects_[id->netId_] = id;
  }
  for (NetworkIdentity* id : made) {
    id->isServer_ = false;
    id->serverStarted_ = false;
    clientObjects_[id->netId_] = id;
    RemoveClientObject(*id);
  }
  const double deadline = hostLink_.origin()->until;
  BeginRejoin(hostLink_.lostConnection(), hostLink_.lostKey(), /*linkBroke=*/true);  // the origin first
  hostLink_.SetDeadline(deadline);
  hostLink_.gameNotified = true;
  hostLink_.attemptStart = -std::numeric_limits<double>::infinity();  // at once
  if (listener_.clientStopped) listener_.clientStopped();
}

}  // namespace platform
