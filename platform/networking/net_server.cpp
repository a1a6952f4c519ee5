// NetServer: the host's end. Remote connections are ENet peers; connection 0 is the
// in-memory link of the host's own client.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include <enet/enet.h>
#include <fmt/format.h>

#include "platform/log.h"
#include "platform/networking/connect_cookie.h"
#include "platform/networking/enet_memory.h"
#include "platform/networking/message.h"
#include "platform/networking/transport.h"
#include "platform/networking/transport_detail.h"
#include "platform/networking/websocket_link.h"

namespace platform {
namespace {

using net_detail::LocalLink;

// ENet keeps up to this much received-but-undelivered data per peer, then discards: the
// bound on what a peer can make the host hold between two Service() calls.
constexpr size_t kMaxWaitingBytesPerPeer = 1024 * 1024;
// ENet itself refuses packets above this. It is twice the message cap so that a message
// between the two reaches the dispatcher and is dropped there with a log line and a fault;
// anything larger is discarded inside ENet, unlogged.
constexpr size_t kMaxEnetPacketBytes = 2 * kMaxMessageBytes;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// ENet peers beyond the connection slots for handshakes in progress and goodbyes still being
// said, so that neither can take a peer an arriving player needs. A peer costs well under a
// kilobyte, and ENet creates them all up front.
constexpr int kHandshakePeers = 32;
// The host is under pressure while this many handshakes are in progress, or fewer than half
// the handshake peers are free, or the connection slots are (nearly) taken; it stays so for
// kPressureHoldSeconds after the last sign. Meanwhile connects from addresses that have not
// proven themselves are answered with a cookie (connect_cookie.h) instead of a peer.
constexpr int kPendingPressure = 8;
constexpr double kPressureHoldSeconds = 2.0;
// A peer the host is closing (a kick, a refusal) gets this long to acknowledge its goodbye
// before ENet lets it go: one that never answers must not hold a peer for a full timeout.
constexpr uint32_t kGoodbyeTimeoutMs = 2000;
// When the host is full, a newcomer takes the slot of a connection that has not joined and
// has sent nothing since it opened at least this long ago: a player on its way in speaks
// (asks for its tank) well within it, and one that only holds a slot gives way. While every
// such connection is younger, the newcomer is told to try again (its client does, within its
// connect window) rather than that the host is full.
constexpr double kYieldAfterSeconds = 1.0;

struct Slot {
  enum class State : uint8_t { Free, Open, Closing };
  State state = State::Free;
  bool closeReported = false;  // Closing: onDisconnect already delivered
  bool backlogWarned = false;
  bool joined = false;         // see NetServer::MarkJoined
  double openedAt = 0.0;       // NetNowSeconds
  ENetPeer* peer = nullptr;    // nullptr for the local link, and once ENet let go of the peer
  uint32_t ws = 0;             // the WebSocket handle of a WebSocket connection, else 0
  double lastPing = 0.0;       // NetNowSeconds of the last ping sent along with a datagram
  NetAddress address;
  NetTraffic traffic;
};

struct PendingClose {
  ConnectionId id;
  DisconnectReason reason;
};

// An address refused until `until` (NetNowSeconds) after a kick.
struct Ban {
  uint32_t ipv4 = 0;
  double until = -1.0;
};
constexpr size_t kBanSlots = 256;  // the oldest ban gives way when all are taken

// A handshake in progress: ENet answered a connect and waits for the peer's acknowledgement.
bool HandshakePending(const ENetPeer& peer) { return peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT; }

// Whether a datagram asks for a new connection: ENet's header with the peer id of "no peer
// yet" (the low 12 bits all set), then a CONNECT command, which ENet only takes first.
bool IsConnectRequest(const uint8_t* data, size_t size) {
  if (size < 2) return false;
  const uint16_t peerId = static_cast<uint16_t>(data[0] << 8 | data[1]);
  if ((peerId & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID) return false;
  const size_t header = (peerId & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? 4 : 2;
  if (size < header + sizeof(ENetProtocolCommandHeader)) return false;
  return (data[header] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}


}  // namespace

struct NetServer::Impl {
  // The server whose Service() is running on this thread (ENet's intercept has no user data).
  static thread_local Impl* tServicingServer;
  // Called by ENet for every datagram it reads, before it handles it.
  static int ENET_CALLBACK InterceptDatagram(ENetHost* h, ENetEvent*) {
    Impl* self = tServicingServer;
    if (self == nullptr || self->host != h) return 0;
    return self->Intercept();
  }

  NetServerConfig config;
  NetEvents events;
  ENetHost* host = nullptr;
  bool running = false;
  bool inService = false;
  bool stopRequested = false;
  bool firing = false;  // inside FirePending
  uint16_t boundPort = 0;

  std::vector<Slot> slots;            // [0] local client, [1..] remote peers
  std::vector<ConnectionId> freeIds;  // FIFO ring: the longest-free id is reused first
  size_t freeHead = 0;
  size_t freeCount = 0;
  std::vector<ConnectionId> open;     // open ids in opening order
  std::vector<ConnectionId> scratch;  // Broadcast's copy of `open`
  std::vector<PendingClose> pending;  // closes requested here, reported from Service()
  std::shared_ptr<LocalLink> local;
  bool localAcceptPending = false;
  HostTraffic measured;
  net_detail::LogLimiter socketErrors;
  net_detail::LogLimiter localQueueFull;
  net_detail::LogLimiter refusedFull;
  net_detail::LogLimiter refusedProtocol;
  net_detail::LogLimiter refusedAddress;
  net_detail::LogLimiter droppedHandshakes;
  net_detail::LogLimiter challenging;
  net_detail::LogLimiter yielded;
  net_detail::AddressCookies cookies;
  bool cookiesReady = false;
  double pressureUntil = -1.0;
  // Connect requests let through to ENet since the last sweep counted the handshakes: ENet
  // reads up to 256 datagrams per call, and each may take a peer before the next count.
  int admittedSinceSweep = 0;
  // Per ENet peer: when its current handshake began (-1: none) and that handshake's id, so
  // a peer slot reused by a new attempt starts its own clock.
  std::vector<double> handshakeSince;
  std::vector<uint32_t> handshakeId;
  std::vector<Ban> bans;
  size_t nextBan = 0;
  std::unique_ptr<net_detail::WsServer> ws;
  std::unordered_map<uint32_t, ConnectionId> wsIds;  // open WebSocket handles
  char refusedMarker = 0;  // ENetPeer::data of peers that were refused

  ~Impl() { StopNow(); }

  bool Start(const NetServerConfig& c);
  void StopNow();
  void Service();
  void ServiceEnet();
  void ServiceLocal();
  void FirePending();
  void HandleConnect(const ENetEvent& event);
  void HandleReceive(const ENetEvent& event);
  void HandleDisconnect(const ENetEvent& event);
  int Intercept();
  void Challenge(const NetAddress& from, double now);
  bool UnderPressure(double now) const { return now < pressureUntil || admittedSinceSweep >= kPendingPressure; }
  // The open connection that gives way to a newcomer when the host is full (none: nobody),
  // and whether one will soon (`soon`: a silent one younger than kYieldAfterSeconds).
  std::optional<ConnectionId> YieldingConnection(double now, bool& soon) const;
  // Why a connection from `from` speaking `protocolId` is refused; nothing when it may open.
  std::optional<DisconnectReason> Admission(const NetAddress& from, uint32_t protocolId);
  ConnectionId OpenSlot(const NetAddress& from);
  bool StartWebSockets(uint32_t bindIpv4);
  void WsHello(uint32_t handle, const NetAddress& from, uint8_t version, uint32_t protocolId);
  void WsReceive(uint32_t handle, NetChannel channel, std::span<const uint8_t> bytes);
  void WsClosed(uint32_t handle, DisconnectReason reason);
  bool Send(ConnectionId id, NetChannel channel, std::span<const uint8_t> bytes);
  bool SendToPeer(ConnectionId id, Slot& slot, NetChannel channel, std::span<const uint8_t> bytes);
  void Close(ConnectionId id, DisconnectReason tellPeer);
  // Closes `id` without a goodbye to wait for: its ENet peer is free at once (it is told
  // `tellPeer` in one datagram), and the close is reported before this returns.
  void CloseNow(ConnectionId id, DisconnectReason tellPeer);
  void Refuse(ENetPeer* peer, DisconnectReason reason);
  void SweepHandshakes(double now);
  int PendingFrom(uint32_t enetHost, size_t except) const;
  int OpenFrom(uint32_t ipv4) const;
  bool Banned(uint32_t ipv4, double now) const;
  void AddBan(uint32_t ipv4, double now);
  void FreeSlot(ConnectionId id);
  void EraseOpen(ConnectionId id);
  std::shared_ptr<LocalLink> AttachLocal();

  Slot* SlotOf(ENetPeer* peer) {
    if (peer->data == nullptr || peer->data == &refusedMarker) return nullptr;
    return static_cast<Slot*>(peer->data);
  }
  ConnectionId IdOf(const Slot* slot) const { return static_cast<ConnectionId>(slot - slots.data()); }
  int RemoteOpenCount() const {
    return static_cast<int>(open.size()) - (slots[kLocalConnection].state == Slot::State::Open ? 1 : 0);
  }
};

thread_local NetServer::Impl* NetServer::Impl::tServicingServer = nullptr;

bool NetServer::Impl::Start(const NetServerConfig& c) {
  if (running) {
    LogError("NetServer: Start() while already running; Stop() first");
    return false;
  }
  if (!net_detail::InRange(c.webSocketPort, -1, 65535) || !net_detail::InRange(c.maxConnections, 1, 4000) || !net_detail::InRange(c.timeoutMs, 50, 600000) ||
      !net_detail::InRange(c.maxQueuedBytesPerConnection, 64 * 1024, 64 * 1024 * 1024) ||
      !net_detail::InRange(c.localQueueBytes, 64 * 1024, 256 * 1024 * 1024) || !net_detail::InRange(c.serviceBudgetMs, 1, 1000) || !net_detail::InRange(c.handshakeTimeoutMs, 100, 600000) ||
      !net_detail::InRange(c.maxPendingPerAddress, 1, 4000) || !net_detail::InRange(c.maxConnectionsPerAddress, 1, 4000) ||
      !(c.banSeconds >= 0.0 && c.banSeconds <= 86400.0)) {
    LogError("NetServer: configuration out of range (see NetServerConfig for the limits)");
    return false;
  }
  config = c;
  if (config.listen) {
    const std::optional<NetAddress> bind = NetAddress::Parse(config.bindAddress, config.port);
    if (!bind) {
      LogError(fmt::format("NetServer: bind address '{}' is not an IPv4 literal", config.bindAddress));
      return false;
    }
    if (!net_detail::EnsureEnet()) return false;
    ENetAddress address{};
    address.host = ENET_HOST_TO_NET_32(bind->ipv4);
    address.port = bind->port;
    host = enet_host_create(&address, static_cast<size_t>(config.maxConnections + kNetSpareSlots + kHandshakePeers),
                            kNetChannelCount, 0, 0);
    if (host == nullptr) {
      LogError(fmt::format("NetServer: cannot listen on {} (port in use, or not an address of this machine)",
                           bind->ToString()));
      return false;
    }
    host->maximumPacketSize = kMaxEnetPacketBytes;
    host->maximumWaitingData = kMaxWaitingBytesPerPeer;
    host->intercept = &InterceptDatagram;
    cookiesReady = cookies.Start();
    if (!cookiesReady) LogError("NetServer: no random secret for connect cookies; floods of connects go unchallenged");
    pressureUntil = -1.0;
    admittedSinceSweep = 0;
    // Room for a burst of datagrams between two Service() calls (ENet asks for 256 KiB; the
    // system caps it at its own maximum), so a flood does not push honest packets out.
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, kReceiveBufferBytes);
    handshakeSince.assign(host->peerCount, -1.0);
    handshakeId.assign(host->peerCount, 0);
    ENetAddress actual{};
    boundPort = enet_socket_get_address(host->socket, &actual) == 0 ? actual.port : bind->port;
    LogInfo(fmt::format("NetServer: listening on {}", NetAddress{bind->ipv4, boundPort}.ToString()));
    if (config.webSocketPort >= 0 && !StartWebSockets(bind->ipv4)) {
      enet_host_destroy(host);
      host = nullptr;
      boundPort = 0;
      return false;
    }
  }

  const size_t slotCount = static_cast<size_t>(config.maxConnections + kNetSpareSlots + 1);
  slots.assign(slotCount, Slot{});
  freeIds.resize(slotCount - 1);
  for (size_t i = 0; i < freeIds.size(); ++i) freeIds[i] = static_cast<ConnectionId>(i + 1);
  freeHead = 0;
  freeCount = freeIds.size();
  open.clear();
  open.reserve(slotCount);
  scratch.reserve(slotCount);
  pending.clear();
  pending.reserve(slotCount * 2);
  bans.assign(kBanSlots, Ban{});
  nextBan = 0;
  measured = {};
  running = true;
  stopRequested = false;
  return true;
}

void NetServer::Impl::StopNow() {
  if (ws) {
    ws->Stop();  // every WebSocket peer is told Normal
    ws.reset();
    wsIds.clear();
  }
  if (host != nullptr) {
    for (Slot& slot : slots) {
      if (slot.peer != nullptr) enet_peer_disconnect_now(slot.peer, net_detail::EncodeReason(DisconnectReason::Normal));
    }
    // Releases every remaining peer and packet; packet callbacks still find `slots` alive.
    enet_host_destroy(host);
    host = nullptr;
  }
  if (local) {
    local->serverOpen = false;
    local->serverCloseReason = DisconnectReason::Normal;
    local.reset();
  }
  localAcceptPending = false;
  slots.clear();
  open.clear();
  pending.clear();
  freeCount = 0;
  boundPort = 0;
  running = false;
  stopRequested = false;
}

void NetServer::Impl::Service() {
  if (!running || inService) return;
  inService = true;
  FirePending();
  if (host != nullptr && !stopRequested) {
    NetServer::Impl* const outer = tServicingServer;
    tServicingServer = this;
    ServiceEnet();
    tServicingServer = outer;
  }
  if (ws && !stopRequested) ws->Poll();
  if (!stopRequested) ServiceLocal();
  FirePending();
  if (host != nullptr) {
    net_detail::CapResendWaits(host);
    net_detail::FlushAndCount(host, measured);
  }
  if (ws) ws->Flush();
  inService = false;
  if (stopRequested) StopNow();
}

void NetServer::Impl::ServiceEnet() {
  ENetEvent event;
  // ENet reads at most 256 datagrams per call: keep calling while the socket has more, within
  // the time budget, so that a flood of junk cannot bury honest packets in the socket buffer.
  const double deadline = NetNowSeconds() + config.serviceBudgetMs / 1000.0;
  for (bool first = true; !stopRequested; first = false) {
    const double now = NetNowSeconds();
    if (!first && now >= deadline) break;
    const int result = enet_host_service(host, &event, 0);
    // Handshakes are checked as they arrive: a burst of attempts from one address must not
    // take every free peer before the end of the drain.
    SweepHandshakes(now);
    if (result == 0) {
      if (!net_detail::SocketHasData(host)) break;
      continue;
    }
    if (result < 0) {
      // ENet gives up on the rest of this poll when a receive fails, e.g. for a datagram
      // larger than its 4096-byte buffer; that datagram is gone, so polling again continues.
      socketErrors.Warn("NetServer: dropped an unreadable datagram (over 4096 bytes, or a socket error)");
      continue;
    }
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT: HandleConnect(event); break;
      case ENET_EVENT_TYPE_RECEIVE: HandleReceive(event); break;
      case ENET_EVENT_TYPE_DISCONNECT: HandleDisconnect(event); break;
      case ENET_EVENT_TYPE_NONE: break;
    }
  }
}

// Drops handshakes that take too long, come from a banned address, or from an address that
// already has its share of handshakes in progress. ENet would keep a half-open attempt for
// its own timeout of up to 30 s, and a few dozen of them would hold every peer slot.
void NetServer::Impl::SweepHandshakes(double now) {
  const double timeout = config.handshakeTimeoutMs / 1000.0;
  // Players behind one address may all connect at once, and a handshake dropped here leaves
  // its client waiting (ENet has answered it already): the per-address cap on handshakes
  // applies only once the spare peers are running out.
  size_t free = 0;
  int pendingNow = 0;
  for (size_t i = 0; i < host->peerCount; ++i) {
    free += host->peers[i].state == ENET_PEER_STATE_DISCONNECTED ? 1 : 0;
    pendingNow += HandshakePending(host->peers[i]) ? 1 : 0;
  }
  const bool scarce = free < static_cast<size_t>(kNetSpareSlots);
  admittedSinceSweep = 0;
  if (pendingNow >= kPendingPressure || free < static_cast<size_t>(kHandshakePeers / 2) ||
      RemoteOpenCount() + pendingNow >= config.maxConnections) {
    pressureUntil = now + kPressureHoldSeconds;
  }
  for (size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& peer = host->peers[i];
    if (!HandshakePending(peer)) {
      handshakeSince[i] = -1.0;
      continue;
    }
    const char* why = nullptr;
    if (handshakeSince[i] < 0.0 || handshakeId[i] != peer.connectID) {
      handshakeSince[i] = now;
      handshakeId[i] = peer.connectID;
      // (A banned address completes its handshake to be told so: HandleConnect refuses it.)
      if (scarce && PendingFrom(peer.address.host, i) >= config.maxPendingPerAddress) {
        why = "too many connection attempts from its address at once";
      }
    } else if (now - handshakeSince[i] > timeout) {
      why = "its handshake did not complete in time";
    }
    if (why == nullptr) continue;
    const NetAddress from{ENET_NET_TO_HOST_32(peer.address.host), peer.address.port};
    droppedHandshakes.Warn(fmt::format("NetServer: dropped a connection attempt from {}: {}", from.ToString(), why));
    handshakeSince[i] = -1.0;
    // Frees the peer at once. ENet may have answered the attempt already, so its client is
    // told (one datagram), to try again rather than wait for a welcome that never comes.
    enet_peer_disconnect_now(&peer, net_detail::EncodeReason(DisconnectReason::Timeout));
  }
}

int NetServer::Impl::PendingFrom(uint32_t enetHost, size_t except) const {
  int count = 0;
  for (size_t i = 0; i < host->peerCount; ++i) {
    const ENetPeer& peer = host->peers[i];
    if (i != except && handshakeSince[i] >= 0.0 && HandshakePending(peer) && peer.address.host == enetHost) ++count;
  }
  return count;
}

int NetServer::Impl::OpenFrom(uint32_t ipv4) const {
  int count = 0;
  for (const ConnectionId id : open) {
    if (id != kLocalConnection && slots[id].address.ipv4 == ipv4) ++count;
  }
  return count;
}

bool NetServer::Impl::Banned(uint32_t ipv4, double now) const {
  for (const Ban& ban : bans) {
    if (ban.ipv4 == ipv4 && ban.until > now) return true;
  }
  return false;
}

void NetServer::Impl::AddBan(uint32_t ipv4, double now) {
  if (config.banSeconds <= 0.0) return;
  for (Ban& ban : bans) {
    if (ban.ipv4 == ipv4 && ban.until > now) {
      ban.until = now + config.banSeconds;
      return;
    }
  }
  bans[nextBan] = Ban{ipv4, now + config.banSeconds};
  nextBan = (nextBan + 1) % bans.size();
}

// Every datagram passes here first. Cookie echoes are checked and consumed; a connect request
// goes on to ENet unless the host is under pressure and its address has not proven itself,
// in which case it is answered with a cookie and dropped (ENet's resend comes back later).
int NetServer::Impl::Intercept() {
  const NetAddress from{ENET_NET_TO_HOST_32(host->receivedAddress.host), host->receivedAddress.port};
  const auto* data = static_cast<const uint8_t*>(host->receivedData);
  const size_t size = host->receivedDataLength;
  net_detail::Cookie cookie{};
  if (const std::optional<net_detail::CookieKind> kind = net_detail::ReadCookieDatagram({data, size}, cookie)) {
    const double now = NetNowSeconds();
    if (*kind == net_detail::CookieKind::Echo && cookiesReady && cookies.Check(from, cookie, now)) {
      cookies.Prove(from, now);
    }
    return 1;  // ENet would have dropped it unread
  }
  if (!IsConnectRequest(data, size)) return 0;
  const double now = NetNowSeconds();
  if (!cookiesReady || !UnderPressure(now) || cookies.Proven(from, now)) {
    ++admittedSinceSweep;
    return 0;
  }
  Challenge(from, now);
  return 1;
}

void NetServer::Impl::Challenge(const NetAddress& from, double now) {
  uint8_t datagram[net_detail::kCookieDatagramBytes];
  net_detail::WriteCookieDatagram(net_detail::CookieKind::Challenge, cookies.Make(from, now), datagram);
  ENetBuffer buffer{};
  buffer.data = datagram;
  buffer.dataLength = sizeof datagram;
  // Smaller than the request it answers, so the host amplifies nothing for a forged source.
  if (enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1) > 0) {
    measured.datagramsSent += 1;
    measured.udpPayloadBytesSent += sizeof datagram;
  }
  challenging.Warn(fmt::format("NetServer: many connection attempts at once: new addresses (such as {}) are asked "
                               "to prove they receive before they get a handshake",
                               from.ToString()));
}

void NetServer::Impl::HandleConnect(const ENetEvent& event) {
  ENetPeer* peer = event.peer;
  const NetAddress from{ENET_NET_TO_HOST_32(peer->address.host), peer->address.port};
  if (const std::optional<DisconnectReason> refused = Admission(from, event.data)) {
    Refuse(peer, *refused);
    return;
  }
  const ConnectionId id = OpenSlot(from);
  Slot& slot = slots[id];
  slot.peer = peer;
  peer->data = &slot;
  enet_peer_timeout(peer, 0, config.timeoutMs, config.timeoutMs);
  enet_peer_ping_interval(peer, 2 * net_detail::PiggybackPingMs(config.timeoutMs));
  slot.lastPing = NetNowSeconds();

  uint8_t welcome[net_detail::kWelcomeBytes];
  net_detail::EncodeWelcome(id, welcome);
  ENetPacket* packet = enet_packet_create(welcome, sizeof welcome, ENET_PACKET_FLAG_RELIABLE);
  if (packet != nullptr && enet_peer_send(peer, static_cast<uint8_t>(NetChannel::Reliable), packet) != 0) {
    enet_packet_destroy(packet);
  }
  open.push_back(id);
  LogInfo(fmt::format("NetServer: connection {} opened from {}", id, from.ToString()));
  if (events.onConnect) events.onConnect(id);
}

// One admission for both transports: protocol, bans, room, and the per-address share.
std::optional<DisconnectReason> NetServer::Impl::Admission(const NetAddress& from, uint32_t protocolId) {
  if (protocolId != config.protocolId) {
    refusedProtocol.Warn(fmt::format("NetServer: refused {}: protocol id {:#x}, this host speaks {:#x}",
                                     from.ToString(), protocolId, config.protocolId));
    return DisconnectReason::ProtocolMismatch;
  }
  if (Banned(from.ipv4, NetNowSeconds())) {
    refusedAddress.Warn(fmt::format("NetServer: refused {}: its address was cut off a short while ago", from.ToString()));
    return DisconnectReason::Kicked;
  }
  if (RemoteOpenCount() >= config.maxConnections || freeCount == 0) {
    // A connection that has not joined gives way, so that connections which only hold a
    // slot (idle ones from ever new addresses, cut off and back at once) cannot keep
    // players out. One that joined keeps its slot.
    bool soon = false;
    const std::optional<ConnectionId> yielding =
        OpenFrom(from.ipv4) < config.maxConnectionsPerAddress ? YieldingConnection(NetNowSeconds(), soon) : std::nullopt;
    if (!yielding && soon) {
      refusedFull.Warn(fmt::format("NetServer: asked {} to try again: every slot is taken, some by connections "
                                   "that may still give way",
                                   from.ToString()));
      return DisconnectReason::Timeout;
    }
    if (!yielding) {
      refusedFull.Warn(fmt::format("NetServer: refused {}: server full ({} of {} connections)", from.ToString(),
                                   RemoteOpenCount(), config.maxConnections));
      return DisconnectReason::ServerFull;
    }
    yielded.Warn(fmt::format("NetServer: closing connection {} (from {}, not joined) to make room for {}", *yielding,
                             slots[*yielding].address.ToString(), from.ToString()));
    CloseNow(*yielding, DisconnectReason::ServerFull);
    if (!running || stopRequested || freeCount == 0) return DisconnectReason::ServerFull;
  }
  if (OpenFrom(from.ipv4) >= config.maxConnectionsPerAddress) {
    refusedAddress.Warn(fmt::format("NetServer: refused {}: {} connections from that address already",
                                    from.ToString(), config.maxConnectionsPerAddress));
    return DisconnectReason::AddressLimit;
  }
  return std::nullopt;
}

// The longest open of the connections that have not joined and have sent nothing for
// kYieldAfterSeconds since they opened.
std::optional<ConnectionId> NetServer::Impl::YieldingConnection(double now, bool& soon) const {
  std::optional<ConnectionId> best;
  soon = false;
  for (const ConnectionId id : open) {
    const Slot& slot = slots[id];
    if (id == kLocalConnection || slot.joined || slot.traffic.messagesReceived > 0) continue;
    if (now - slot.openedAt < kYieldAfterSeconds) {
      soon = true;
    } else if (!best || slot.openedAt < slots[*best].openedAt) {
      best = id;
    }
  }
  return best;
}

ConnectionId NetServer::Impl::OpenSlot(const NetAddress& from) {
  const ConnectionId id = freeIds[freeHead];
  freeHead = (freeHead + 1) % freeIds.size();
  --freeCount;
  Slot& slot = slots[id];
  slot = Slot{};
  slot.state = Slot::State::Open;
  slot.address = from;
  slot.openedAt = NetNowSeconds();
  return id;
}

bool NetServer::Impl::StartWebSockets(uint32_t bindIpv4) {
  ws = std::make_unique<net_detail::WsServer>();
  net_detail::WsServer::Events wsEvents;
  wsEvents.onHello = [this](uint32_t handle, NetAddress from, uint8_t version, uint32_t protocolId) {
    WsHello(handle, from, version, protocolId);
  };
  wsEvents.onReceive = [this](uint32_t handle, NetChannel channel, std::span<const uint8_t> bytes) {
    WsReceive(handle, channel, bytes);
  };
  wsEvents.onClosed = [this](uint32_t handle, DisconnectReason reason) { WsClosed(handle, reason); };
  // Sockets that have not said hello yet are bounded like ENet's spare peers.
  const int maxSockets = config.maxConnections + 4 * kNetSpareSlots;
  if (!ws->Start(bindIpv4, static_cast<uint16_t>(config.webSocketPort), config.handshakeTimeoutMs, config.timeoutMs,
                 maxSockets, std::move(wsEvents))) {
    ws.reset();
    return false;
  }
  return true;
}

void NetServer::Impl::WsHello(uint32_t handle, const NetAddress& from, uint8_t version, uint32_t protocolId) {
  if (stopRequested) return;
  std::optional<DisconnectReason> refused;
  if (version != net_detail::kTransportVersion) {
    refusedProtocol.Warn(fmt::format("NetServer: refused {}: WebSocket transport version {}, this host speaks {}",
                                     from.ToString(), version, net_detail::kTransportVersion));
    refused = DisconnectReason::ProtocolMismatch;
  } else {
    refused = Admission(from, protocolId);
  }
  if (refused) {
    ws->Close(handle, *refused);
    return;
  }
  const ConnectionId id = OpenSlot(from);
  slots[id].ws = handle;
  wsIds[handle] = id;
  ws->Accept(handle, id);
  open.push_back(id);
  LogInfo(fmt::format("NetServer: connection {} opened from {} (WebSocket)", id, from.ToString()));
  if (events.onConnect) events.onConnect(id);
}

void NetServer::Impl::WsReceive(uint32_t handle, NetChannel channel, std::span<const uint8_t> bytes) {
  const auto it = wsIds.find(handle);
  if (it == wsIds.end() || stopRequested) return;
  const ConnectionId id = it->second;
  Slot& slot = slots[id];
  if (slot.state != Slot::State::Open) return;
  slot.traffic.messagesReceived += 1;
  slot.traffic.payloadBytesReceived += bytes.size();
  if (events.onReceive) events.onReceive(id, channel, bytes);
}

void NetServer::Impl::WsClosed(uint32_t handle, DisconnectReason reason) {
  const auto it = wsIds.find(handle);
  if (it == wsIds.end()) return;
  const ConnectionId id = it->second;
  wsIds.erase(it);
  Slot& slot = slots[id];
  slot.ws = 0;
  if (slot.state != Slot::State::Open) return;  // closed here: FirePending reports and frees it
  EraseOpen(id);
  slot.state = Slot::State::Closing;
  slot.closeReported = true;
  LogInfo(fmt::format("NetServer: connection {} closed ({})", id, ToString(reason)));
  if (events.onDisconnect) events.onDisconnect(id, reason);
  if (running) FreeSlot(id);
}

void NetServer::Impl::HandleReceive(const ENetEvent& event) {
  Slot* slot = SlotOf(event.peer);
  if (slot != nullptr && slot->state == Slot::State::Open && event.channelID < kNetChannelCount) {
    const ConnectionId id = IdOf(slot);
    const auto channel = static_cast<NetChannel>(event.channelID);
    const size_t bytes = event.packet->dataLength;
    const WireCost cost = EstimateWireCost(channel, bytes, event.peer->mtu);
    slot->traffic.messagesReceived += 1;
    slot->traffic.payloadBytesReceived += bytes;
    slot->traffic.wireBytesReceived += cost.forward;
    slot->traffic.wireBytesSent += cost.reverse;
    if (events.onReceive) events.onReceive(id, channel, std::span<const uint8_t>(event.packet->data, bytes));
  }
  enet_packet_destroy(event.packet);
}

void NetServer::Impl::HandleDisconnect(const ENetEvent& event) {
  Slot* slot = SlotOf(event.peer);
  event.peer->data = nullptr;
  if (slot == nullptr) return;  // a refused peer finished closing
  const ConnectionId id = IdOf(slot);
  slot->peer = nullptr;
  if (slot->state == Slot::State::Open) {
    const DisconnectReason reason = net_detail::DecodeReason(event.data);
    EraseOpen(id);
    slot->state = Slot::State::Closing;
    slot->closeReported = true;
    LogInfo(fmt::format("NetServer: connection {} closed ({})", id, ToString(reason)));
    if (events.onDisconnect) events.onDisconnect(id, reason);
    if (running) FreeSlot(id);
  } else if (slot->state == Slot::State::Closing && slot->closeReported) {
    FreeSlot(id);
  }
  // Closing and not yet reported: FirePending() frees it after the callback.
}

void NetServer::Impl::ServiceLocal() {
  Slot& slot = slots[kLocalConnection];
  if (localAcceptPending && slot.state == Slot::State::Free) {
    localAcceptPending = false;
    if (local && local->clientOpen) {
      slot = Slot{};
      slot.state = Slot::State::Open;
      open.push_back(kLocalConnection);
      if (events.onConnect) events.onConnect(kLocalConnection);
    } else {
      local.reset();  // the client gave up before it was accepted
    }
  }
  if (!local || slot.state != Slot::State::Open || stopRequested) return;
  // Keeps the link alive even if a callback closes connection 0 and drops `local`.
  const std::shared_ptr<LocalLink> link = local;
  link->toServer.Drain([&](NetChannel channel, std::span<const uint8_t> bytes) {
    if (slot.state != Slot::State::Open || stopRequested) return false;
    slot.traffic.messagesReceived += 1;
    slot.traffic.payloadBytesReceived += bytes.size();
    if (events.onReceive) events.onReceive(kLocalConnection, channel, bytes);
    return true;
  });
  if (slot.state == Slot::State::Open && local == link && !link->clientOpen && !stopRequested) {
    // The client left after the messages above; they were delivered first, as ENet would.
    EraseOpen(kLocalConnection);
    slot.state = Slot::State::Closing;
    slot.closeReported = true;
    local.reset();
    if (events.onDisconnect) events.onDisconnect(kLocalConnection, DisconnectReason::Normal);
    if (running) FreeSlot(kLocalConnection);
  }
}

void NetServer::Impl::FirePending() {
  // Index loop: a callback may close another connection and append to `pending`, and the
  // outer call reports it (a nested call from a callback only returns).
  if (firing) return;
  firing = true;
  for (size_t i = 0; i < pending.size() && running; ++i) {
    const PendingClose close = pending[i];
    Slot& slot = slots[close.id];
    slot.closeReported = true;
    if (events.onDisconnect) events.onDisconnect(close.id, close.reason);
    if (!running || slots[close.id].state != Slot::State::Closing) continue;
    if (ENetPeer* peer = slots[close.id].peer) {
      // The goodbye goes on without the id: ENet finishes (or gives up on) it by itself, and
      // the id is free for the next player instead of waiting for a peer that may never answer.
      peer->data = &refusedMarker;
      slots[close.id].peer = nullptr;
    }
    FreeSlot(close.id);
  }
  pending.clear();
  firing = false;
}

void NetServer::Impl::Close(ConnectionId id, DisconnectReason tellPeer) {
  Slot& slot = slots[id];
  slot.state = Slot::State::Closing;
  EraseOpen(id);
  if (id == kLocalConnection) {
    if (local) {
      local->serverOpen = false;
      local->serverCloseReason = tellPeer;
      local.reset();
    }
  } else if (slot.ws != 0) {
    // What is queued goes first, then the close frame with the reason; the slot is free once
    // the close is reported (FirePending).
    wsIds.erase(slot.ws);
    if (ws) ws->Close(slot.ws, tellPeer);
    slot.ws = 0;
  } else if (slot.peer != nullptr) {
    // Graceful: the peer is told why; ENet drops whatever it still sends meanwhile and
    // reports the end (or gives up on the peer after kGoodbyeTimeoutMs).
    const uint32_t goodbye = std::min(kGoodbyeTimeoutMs, config.timeoutMs);
    enet_peer_timeout(slot.peer, 0, goodbye, goodbye);
    enet_peer_disconnect(slot.peer, net_detail::EncodeReason(tellPeer));
  }
  pending.push_back({id, DisconnectReason::Kicked});
}

void NetServer::Impl::CloseNow(ConnectionId id, DisconnectReason tellPeer) {
  Slot& slot = slots[id];
  if (ENetPeer* peer = slot.peer) {
    peer->data = nullptr;
    slot.peer = nullptr;
    enet_peer_disconnect_now(peer, net_detail::EncodeReason(tellPeer));
  }
  Close(id, tellPeer);
  FirePending();
}

void NetServer::Impl::Refuse(ENetPeer* peer, DisconnectReason reason) {
  peer->data = &refusedMarker;
  const uint32_t goodbye = std::min(kGoodbyeTimeoutMs, config.timeoutMs);
  enet_peer_timeout(peer, 0, goodbye, goodbye);
  enet_peer_disconnect(peer, net_detail::EncodeReason(reason));
}

void NetServer::Impl::FreeSlot(ConnectionId id) {
  slots[id] = Slot{};
  if (id == kLocalConnection) return;
  freeIds[(freeHead + freeCount) % freeIds.size()] = id;
  ++freeCount;
}

void NetServer::Impl::EraseOpen(ConnectionId id) {
  const auto it = std::find(open.begin(), open.end(), id);
  if (it != open.end()) open.erase(it);
}

std::shared_ptr<LocalLink> NetServer::Impl::AttachLocal() {
  if (!running || local || localAcceptPending) return nullptr;
  local = std::make_shared<LocalLink>(config.localQueueBytes);
  localAcceptPending = true;
  return local;
}

bool NetServer::Impl::Send(ConnectionId id, NetChannel channel, std::span<const uint8_t> bytes) {
  if (!running || id >= slots.size() || slots[id].state != Slot::State::Open) return false;
  if (static_cast<int>(channel) >= kNetChannelCount || bytes.empty()) return false;
  if (bytes.size() > kMaxMessageBytes) {
    LogWarning(fmt::format("NetServer: refusing to send {} bytes to connection {}: over the {}-byte cap",
                           bytes.size(), id, kMaxMessageBytes));
    return false;
  }
  Slot& slot = slots[id];
  if (id == kLocalConnection) {
    if (!local || !local->toClient.Push(channel, bytes)) {
      localQueueFull.Warn("NetServer: the local client's queue is full; message dropped");
      return false;
    }
    slot.traffic.messagesSent += 1;
    slot.traffic.payloadBytesSent += bytes.size();
    return true;
  }
  return SendToPeer(id, slot, channel, bytes);
}

bool NetServer::Impl::SendToPeer(ConnectionId id, Slot& slot, NetChannel channel, std::span<const uint8_t> bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  if (slot.ws != 0) slot.traffic.queuedBytes = ws->queuedBytes(slot.ws);
  if (slot.traffic.queuedBytes + size > config.maxQueuedBytesPerConnection) {
    if (channel == NetChannel::Unreliable) {
      if (!slot.backlogWarned) {
        LogWarning(fmt::format("NetServer: connection {} is not keeping up ({} bytes queued); dropping its "
                               "unreliable messages",
                               id, slot.traffic.queuedBytes));
        slot.backlogWarned = true;
      }
      return false;
    }
    LogWarning(fmt::format("NetServer: disconnecting connection {}: {} bytes of reliable data wait for it, over "
                           "the {}-byte limit",
                           id, slot.traffic.queuedBytes + size, config.maxQueuedBytesPerConnection));
    // A WebSocket that far behind would hold a close frame behind the backlog: cut it.
    if (slot.ws != 0) ws->Abort(slot.ws);
    Close(id, DisconnectReason::Kicked);
    return false;
  }
  if (slot.ws != 0) {
    if (!ws->Queue(slot.ws, channel, bytes)) return false;
    slot.traffic.queuedBytes += size + static_cast<uint32_t>(net_detail::WsRecordHeaderBytes(size));
    slot.traffic.messagesSent += 1;
    slot.traffic.payloadBytesSent += size;
    if (slot.backlogWarned && slot.traffic.queuedBytes < config.maxQueuedBytesPerConnection / 2) {
      slot.backlogWarned = false;
    }
    return true;
  }
  if (!net_detail::SendCounted(slot.peer, channel, bytes, slot.traffic.queuedBytes)) return false;
  if (channel == NetChannel::Unreliable &&
      NetNowSeconds() - slot.lastPing >= net_detail::PiggybackPingMs(config.timeoutMs) / 1000.0) {
    slot.lastPing = NetNowSeconds();
    enet_peer_ping(slot.peer);
  }
  if (slot.backlogWarned && slot.traffic.queuedBytes < config.maxQueuedBytesPerConnection / 2) {
    slot.backlogWarned = false;
  }
  const WireCost cost = EstimateWireCost(channel, size, slot.peer->mtu);
  slot.traffic.messagesSent += 1;
  slot.traffic.payloadBytesSent += size;
  slot.traffic.wireBytesSent += cost.forward;
  slot.traffic.wireBytesReceived += cost.reverse;
  return true;
}

// --- NetServer -----------------------------------------------------------------------------

NetServer::NetServer() : impl_(std::make_unique<Impl>()) {}
NetServer::~NetServer() = default;

void NetServer::SetEvents(NetEvents events) { impl_->events = std::move(events); }
bool NetServer::Start(const NetServerConfig& config) { return impl_->Start(config); }

void NetServer::Stop() {
  if (impl_->inService) {
    impl_->stopRequested = true;
  } else {
    impl_->StopNow();
  }
}

std::shared_ptr<LocalLink> NetServer::AttachLocalClient() { return impl_->AttachLocal(); }

bool NetServer::running() const { return impl_->running; }
uint16_t NetServer::port() const { return impl_->boundPort; }
void NetServer::Service() { impl_->Service(); }

void NetServer::Flush() {
  if (impl_->host != nullptr) enet_host_flush(impl_->host);
  if (impl_->ws) impl_->ws->Flush();
}

bool NetServer::Send(ConnectionId id, NetChannel channel, std::span<const uint8_t> bytes) {
  return impl_->Send(id, channel, bytes);
}

int NetServer::Broadcast(NetChannel channel, std::span<const uint8_t> bytes, ConnectionId except) {
  // A send may close a connection (backlog), which edits `open`: walk a copy.
  impl_->scratch.assign(impl_->open.begin(), impl_->open.end());
  int sent = 0;
  for (const ConnectionId id : impl_->scratch) {
    if (id != except && impl_->Send(id, channel, bytes)) ++sent;
  }
  return sent;
}

void NetServer::Disconnect(ConnectionId id, bool ban) {
  if (!IsOpen(id)) return;
  LogInfo(fmt::format("NetServer: closing connection {}", id));
  if (ban && id != kLocalConnection) impl_->AddBan(impl_->slots[id].address.ipv4, NetNowSeconds());
  impl_->Close(id, DisconnectReason::Kicked);
}

void NetServer::MarkJoined(ConnectionId id) {
  if (IsOpen(id)) impl_->slots[id].joined = true;
}

bool NetServer::IsBanned(uint32_t ipv4) const { return impl_->running && impl_->Banned(ipv4, NetNowSeconds()); }

bool NetServer::IsOpen(ConnectionId id) const {
  return impl_->running && id < impl_->slots.size() && impl_->slots[id].state == Slot::State::Open;
}

std::span<const ConnectionId> NetServer::connections() const { return impl_->open; }

int NetServer::connectionIdLimit() const { return static_cast<int>(impl_->slots.size()); }

std::optional<NetAddress> NetServer::peerAddress(ConnectionId id) const {
  if (id == kLocalConnection || !IsOpen(id)) return std::nullopt;
  return impl_->slots[id].address;
}

NetTraffic NetServer::traffic(ConnectionId id) const {
  if (!impl_->running || id >= impl_->slots.size() || impl_->slots[id].state == Slot::State::Free) return {};
  const Slot& slot = impl_->slots[id];
  NetTraffic traffic = slot.traffic;
  if (slot.peer != nullptr) traffic.roundTripMs = slot.peer->roundTripTime;
  if (slot.ws != 0 && impl_->ws) {
    const net_detail::TcpCounters tcp = impl_->ws->counters(slot.ws);
    traffic.wireBytesSent = tcp.wireBytesSent();
    traffic.wireBytesReceived = tcp.wireBytesReceived();
    traffic.queuedBytes = impl_->ws->queuedBytes(slot.ws);
  }
  return traffic;
}

HostTraffic NetServer::hostTraffic() const {
  HostTraffic traffic = impl_->measured;
  if (impl_->ws) net_detail::CopyTcpCounters(traffic, impl_->ws->totals());
  return traffic;
}

uint16_t NetServer::webSocketPort() const { return impl_->ws ? impl_->ws->port() : 0; }

NetLink NetServer::link(ConnectionId id) const {
  if (id == kLocalConnection || !IsOpen(id)) return NetLink::Local;
  return impl_->slots[id].ws != 0 ? NetLink::WebSocket : NetLink::Enet;
}

}  // namespace platform
