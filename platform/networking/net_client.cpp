// NetClient: a player's end, connected to one host at a time, by socket or (on the host's
// own device) through memory.
#include <algorithm>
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

constexpr size_t kMaxWaitingBytes = 4 * 1024 * 1024;
constexpr size_t kMaxEnetPacketBytes = 2 * kMaxMessageBytes;
// The connection in use plus one that is still closing after Disconnect(), so a client can
// move to a new host at once while the old one is told goodbye properly.
constexpr size_t kPeerCount = 2;
// An attempt the host has not answered after this long is started afresh, on a new socket,
// while the connect window lasts. ENet resends its connect request with the same attempt id,
// and the host answers one attempt id once (resending that answer); a fresh attempt gets a
// fresh answer, in case the host has given up on the first. Its own socket keeps a late
// answer to an old attempt from failing the new one (ENet ends an attempt that reads an
// answer meant for another).
constexpr double kConnectAttemptSeconds = 2.0;
// No fresh attempt starts with less of the window left than this: it could not be answered.
constexpr double kLastAttemptSeconds = 0.5;
// Once the host has answered, the connect window lasts at least this much longer: the host is
// there, and it resends its answer (for up to its handshake timeout, 4 s by default) and then
// the welcome until this client's acknowledgements get through. A host that never answers is
// still given up on when the window ends.
constexpr double kAnsweredGraceSeconds = 6.0;
// A WebSocket connect to a port nobody listens on fails at once (TCP refuses it); the failure
// is reported no sooner than this after Connect(), so a caller that tries again on failure
// (a rejoin, a migration) paces itself as it does with ENet instead of spinning.
constexpr double kWsFailureFloorSeconds = 0.5;


}  // namespace

namespace {
// The client whose Service() is running on this thread (ENet's intercept has no user data).
thread_local NetClient::Impl* tServicing = nullptr;
}  // namespace

struct NetClient::Impl {
  // Called by ENet for every datagram it reads, before it handles it: a datagram of the host
  // lets the owner queue what it holds, which then leaves with this datagram's acknowledgement.
  // A host under a flood of connects answers ours with a cookie to echo (connect_cookie.h).
  static int ENET_CALLBACK InterceptDatagram(ENetHost* h, ENetEvent*) {
    Impl* self = tServicing;
    if (self == nullptr || self->host != h) return 0;
    net_detail::Cookie cookie{};
    const std::span<const uint8_t> datagram(static_cast<const uint8_t*>(h->receivedData), h->receivedDataLength);
    if (const std::optional<net_detail::CookieKind> kind = net_detail::ReadCookieDatagram(datagram, cookie)) {
      if (*kind == net_detail::CookieKind::Challenge) self->AnswerChallenge(cookie);
      return 1;
    }
    if (self->peer == nullptr || self->state != State::Connected) return 0;
    if (h->receivedAddress.host != self->peer->address.host || h->receivedAddress.port != self->peer->address.port) return 0;
    self->lastHeard = NetNowSeconds();
    if (self->onHostDatagram) self->onHostDatagram();
    return 0;
  }

  NetClientConfig config;  // as set; copied into `active` by Connect()
  NetClientConfig active;
  NetEvents events;
  ENetHost* host = nullptr;
  std::string hostBind;     // bindAddress the socket was created with
  ENetPeer* peer = nullptr;  // the current connection; older peers only finish closing
  State state = State::Idle;
  bool isLocal = false;
  std::shared_ptr<LocalLink> link;
  // The WebSocket link, when `active.webSocket`; kept after a Disconnect() so its close frame
  // can still leave, and reused by the next Connect().
  std::unique_ptr<net_detail::WsClient> ws;
  bool onWs = false;  // the current connection is the WebSocket one
  double wsConnectStarted = 0.0;
  std::optional<DisconnectReason> wsFailure;  // held until kWsFailureFloorSeconds have passed
  ConnectionId id = kNoConnection;
  NetAddress remote;
  double connectDeadline = 0.0;
  double attemptDeadline = 0.0;  // see kConnectAttemptSeconds
  bool answered = false;     // see hostAnswered()
  bool challengeLogged = false;  // this Connect() logged the host's cookie challenge
  bool retryLogged = false;      // this Connect() logged a fresh attempt
  double lastHeard = 0.0;    // the host's last datagram (see silenceMs)
  double lastService = 0.0;  // the last Service(), to leave this client's own stalls out
  double lastPing = 0.0;     // the last ping sent along with a datagram of ours
  static constexpr uint32_t kPiggybackPingMs = 4000;
  bool backlogWarned = false;
  bool inService = false;
  std::function<void()> onHostDatagram;
  NetTraffic traffic;
  HostTraffic measured;
  struct PendingClose {
    ConnectionId id;
    DisconnectReason reason;
  };
  std::vector<PendingClose> pending;
  net_detail::LogLimiter socketErrors;
  net_detail::LogLimiter localQueueFull;

  Impl() { pending.reserve(8); }
  ~Impl() {
    if (link) link->clientOpen = false;
    DestroyHost();
  }

  void DestroyHost() {
    if (host == nullptr) return;
    for (size_t i = 0; i < host->peerCount; ++i) {
      ENetPeer* p = &host->peers[i];
      if (p->state != ENET_PEER_STATE_DISCONNECTED) {
        enet_peer_disconnect_now(p, net_detail::EncodeReason(DisconnectReason::Normal));
      }
    }
    enet_host_destroy(host);
    host = nullptr;
    peer = nullptr;
  }

  bool EnsureHost() {
    if (host != nullptr && hostBind == active.bindAddress) return true;
    DestroyHost();
    if (!net_detail::EnsureEnet()) return false;
    ENetAddress bind{};
    ENetAddress* bindPointer = nullptr;
    if (!active.bindAddress.empty()) {
      const std::optional<NetAddress> parsed = NetAddress::Parse(active.bindAddress, 0);
      if (!parsed) {
        LogError(fmt::format("NetClient: bind address '{}' is not an IPv4 literal", active.bindAddress));
        return false;
      }
      bind.host = ENET_HOST_TO_NET_32(parsed->ipv4);
      bind.port = 0;
      bindPointer = &bind;
    }
    host = enet_host_create(bindPointer, kPeerCount, kNetChannelCount, 0, 0);
    if (host == nullptr) {
      LogError("NetClient: cannot create a UDP socket");
      return false;
    }
    host->maximumPacketSize = kMaxEnetPacketBytes;
    host->maximumWaitingData = kMaxWaitingBytes;
    host->intercept = &InterceptDatagram;
    hostBind = active.bindAddress;
    return true;
  }

  void ResetConnectionState() {
    traffic = {};
    backlogWarned = false;
    id = kNoConnection;
  }

  bool Connect(const NetAddress& address);
  bool StartAttempt();
  bool StartWebSocket();
  void WsReceive(NetChannel channel, std::span<const uint8_t> bytes);
  void WsClosed(DisconnectReason reason);
  void RetryUnanswered(double now);
  void AnswerChallenge(const net_detail::Cookie& cookie);
  bool ConnectLocal(std::shared_ptr<LocalLink> attached);
  void Disconnect();
  void Service();
  void ServiceEnet();
  void ServiceLocal();
  void HandleReceive(const ENetEvent& event);
  void FirePending();
  bool Send(NetChannel channel, std::span<const uint8_t> bytes);
  void ConnectFailed(DisconnectReason reason) {
    state = State::Idle;
    isLocal = false;
    onWs = false;
    peer = nullptr;
    link.reset();
    if (events.onConnectFailed) events.onConnectFailed(reason);
  }
  void Closed(DisconnectReason reason) {
    const ConnectionId old = id;
    state = State::Idle;
    isLocal = false;
    onWs = false;
    peer = nullptr;
    link.reset();
    id = kNoConnection;
    if (events.onDisconnect) events.onDisconnect(old, reason);
  }
};

bool NetClient::Impl::Connect(const NetAddress& address) {
  if (state != State::Idle) {
    LogWarning("NetClient: Connect() while connecting or connected; Disconnect() first");
    return false;
  }
  if (!net_detail::InRange(config.connectTimeoutMs, 50, 600000) || !net_detail::InRange(config.timeoutMs, 50, 600000) ||
      !net_detail::InRange(config.maxQueuedBytes, 64 * 1024, 64 * 1024 * 1024) || !net_detail::InRange(config.serviceBudgetMs, 1, 1000) ||
      (config.silenceMs != 0 && !net_detail::InRange(config.silenceMs, 50, 600000))) {
    LogError("NetClient: configuration out of range (see NetClientConfig for the limits)");
    return false;
  }
  active = config;
  challengeLogged = false;
  retryLogged = false;
#ifdef __EMSCRIPTEN__
  active.webSocket = true;  // a page has no UDP socket
#endif
  remote = address;
  if (active.webSocket ? !StartWebSocket() : !StartAttempt()) return false;
  ResetConnectionState();
  isLocal = false;
  state = State::Connecting;
  connectDeadline = NetNowSeconds() + active.connectTimeoutMs / 1000.0;
  LogInfo(fmt::format("NetClient: connecting to {}", address.ToString()));
  return true;
}

// Sends a connect request to `remote` on a peer of its own.
bool NetClient::Impl::StartAttempt() {
  if (!EnsureHost()) return false;
  ENetAddress target{};
  target.host = ENET_HOST_TO_NET_32(remote.ipv4);
  target.port = remote.port;
  ENetPeer* next = enet_host_connect(host, &target, kNetChannelCount, active.protocolId);
  if (next == nullptr) {
    // Both peers busy: an older connection is still closing. Cut it short.
    for (size_t i = 0; i < host->peerCount; ++i) {
      if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED) {
        enet_peer_disconnect_now(&host->peers[i], net_detail::EncodeReason(DisconnectReason::Normal));
      }
    }
    next = enet_host_connect(host, &target, kNetChannelCount, active.protocolId);
  }
  if (next == nullptr) {
    LogError(fmt::format("NetClient: cannot start a connection to {}", remote.ToString()));
    return false;
  }
  enet_peer_timeout(next, 0, active.connectTimeoutMs, active.connectTimeoutMs);
  answered = false;
  peer = next;
  attemptDeadline = NetNowSeconds() + kConnectAttemptSeconds;
  return true;
}

bool NetClient::Impl::StartWebSocket() {
  if (!ws) ws = std::make_unique<net_detail::WsClient>();
  net_detail::WsClient::Events wsEvents;
  wsEvents.onOpen = [this] {
    answered = true;
    connectDeadline = std::max(connectDeadline, NetNowSeconds() + kAnsweredGraceSeconds);
  };
  // As with ENet datagrams: what the owner holds for the host's next message leaves now,
  // along with the acknowledgement of this one.
  wsEvents.onMessage = [this] {
    if (!onWs || state != State::Connected) return;
    lastHeard = NetNowSeconds();
    if (onHostDatagram) onHostDatagram();
  };
  wsEvents.onReceive = [this](NetChannel channel, std::span<const uint8_t> bytes) { WsReceive(channel, bytes); };
  wsEvents.onClosed = [this](DisconnectReason reason) { WsClosed(reason); };
  if (!ws->Connect(remote, active.protocolId, active.timeoutMs, std::move(wsEvents))) return false;
  onWs = true;
  wsConnectStarted = NetNowSeconds();
  wsFailure.reset();
  answered = false;
  return true;
}

void NetClient::Impl::WsReceive(NetChannel channel, std::span<const uint8_t> bytes) {
  if (!onWs) return;
  lastHeard = NetNowSeconds();
  if (state == State::Connecting) {
    ConnectionId assigned = kNoConnection;
    if (channel == NetChannel::Reliable && net_detail::DecodeWelcome(bytes, assigned)) {
      state = State::Connected;
      id = assigned;
      LogInfo(fmt::format("NetClient: connected to {}://{} as connection {}", ws->scheme(), remote.ToString(), id));
      if (events.onConnect) events.onConnect(id);
    } else {
      LogWarning(fmt::format("NetClient: {}://{} did not greet like a host of this transport version; giving up",
                             ws->scheme(), remote.ToString()));
      ws->Abort();
      ConnectFailed(DisconnectReason::ProtocolMismatch);
    }
    return;
  }
  if (state != State::Connected) return;
  traffic.messagesReceived += 1;
  traffic.payloadBytesReceived += bytes.size();
  if (events.onReceive) events.onReceive(id, channel, bytes);
}

void NetClient::Impl::WsClosed(DisconnectReason reason) {
  if (!onWs) return;
  LogInfo(fmt::format("NetClient: connection to {}://{} ended ({})", ws->scheme(), remote.ToString(), ToString(reason)));
  if (state == State::Connecting) {
    wsFailure = reason;  // reported from Service() once the floor has passed
  } else if (state == State::Connected) {
    Closed(reason);
  }
}

// An attempt the host has not answered yet, or whose handshake it dropped, is replaced by a
// fresh one on a new socket (a previous connection still saying goodbye is cut short). An
// answered attempt is left to finish: ENet resends the host's answer until this client's
// acknowledgement gets through.
void NetClient::Impl::RetryUnanswered(double now) {
  if (state != State::Connecting || isLocal || onWs || answered || now < attemptDeadline) return;
  if (now + kLastAttemptSeconds > connectDeadline) return;  // too late for a fresh attempt
  if (!retryLogged) {
    retryLogged = true;
    LogInfo(fmt::format("NetClient: the attempt at {} went unanswered or was dropped; trying again (further "
                        "attempts of this connect are not logged)",
                        remote.ToString()));
  }
  DestroyHost();
  if (!StartAttempt()) {
    ConnectFailed(DisconnectReason::Timeout);
  }
}

// Echoes the host's cookie and has ENet resend the connect request now rather than after its
// resend wait: the host let go of the first one, and lets the next one from this address in.
void NetClient::Impl::AnswerChallenge(const net_detail::Cookie& cookie) {
  if (peer == nullptr || state != State::Connecting || peer->state != ENET_PEER_STATE_CONNECTING) return;
  if (host->receivedAddress.host != peer->address.host || host->receivedAddress.port != peer->address.port) return;
  uint8_t echo[net_detail::kCookieDatagramBytes];
  net_detail::WriteCookieDatagram(net_detail::CookieKind::Echo, cookie, echo);
  ENetBuffer buffer{};
  buffer.data = echo;
  buffer.dataLength = sizeof echo;
  if (enet_socket_send(host->socket, &peer->address, &buffer, 1) <= 0) return;
  measured.datagramsSent += 1;
  measured.udpPayloadBytesSent += sizeof echo;
  for (ENetListIterator it = enet_list_begin(&peer->sentReliableCommands); it != enet_list_end(&peer->sentReliableCommands);
       it = enet_list_next(it)) {
    auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
    command->sentTime = host->serviceTime - command->roundTripTimeout;
  }
  peer->nextTimeout = host->serviceTime;
  if (!challengeLogged) {
    challengeLogged = true;
    LogInfo(fmt::format("NetClient: {} is busy and asked this client to prove its address; answered",
                        remote.ToString()));
  }
}

bool NetClient::Impl::ConnectLocal(std::shared_ptr<LocalLink> attached) {
  ResetConnectionState();
  link = std::move(attached);
  isLocal = true;
  state = State::Connecting;
  return true;
}

void NetClient::Impl::Disconnect() {
  if (state == State::Idle) return;
  const bool wasConnected = state == State::Connected;
  if (isLocal) {
    if (link) link->clientOpen = false;
    link.reset();
  } else if (onWs) {
    ws->Close();  // the host is told Normal after what is queued
    onWs = false;
  } else if (peer != nullptr) {
    // Graceful: ENet delivers what is queued, then says goodbye, during later Service()
    // calls; the peer slot is then free for the next Connect().
    enet_peer_disconnect(peer, net_detail::EncodeReason(DisconnectReason::Normal));
    peer = nullptr;
  }
  if (wasConnected) pending.push_back({id, DisconnectReason::Normal});
  LogInfo(wasConnected ? "NetClient: disconnecting" : "NetClient: connect abandoned");
  state = State::Idle;
  isLocal = false;
  id = kNoConnection;
}

void NetClient::Impl::Service() {
  if (inService) return;
  inService = true;
  const double now = NetNowSeconds();
  const double silence = active.silenceMs / 1000.0;
  // A gap between two services is this device's own stall: what the host sent meanwhile
  // waits in the socket, so the gap is no silence of the host's.
  if (now - lastService > silence / 4) lastHeard += now - lastService;
  lastService = now;
  FirePending();
  if (isLocal) ServiceLocal();
  if (ws) ws->Poll();
  if (wsFailure && onWs && state == State::Connecting && NetNowSeconds() >= wsConnectStarted + kWsFailureFloorSeconds) {
    const DisconnectReason reason = *wsFailure;
    wsFailure.reset();
    ConnectFailed(reason);
  }
  if (host != nullptr) {
    tServicing = this;
    ServiceEnet();
    tServicing = nullptr;
  }
  if (state == State::Connected && !isLocal && silence > 0 && NetNowSeconds() - lastHeard > silence) {
    LogInfo(fmt::format("NetClient: nothing from {} for {} ms; the link is broken", remote.ToString(),
                        active.silenceMs));
    // No goodbye: to the host this is a broken link, not a leave.
    if (onWs) {
      ws->Abort();
    } else {
      enet_peer_reset(peer);
    }
    Closed(DisconnectReason::Timeout);
  }
  RetryUnanswered(NetNowSeconds());
  if (state == State::Connecting && !isLocal && NetNowSeconds() > connectDeadline) {
    LogInfo(fmt::format("NetClient: connecting to {} timed out", remote.ToString()));
    if (onWs) {
      ws->Abort();
    } else if (peer != nullptr) {
      enet_peer_disconnect_now(peer, net_detail::EncodeReason(DisconnectReason::Normal));
    }
    ConnectFailed(DisconnectReason::Timeout);
  }
  FirePending();
  if (host != nullptr) {
    net_detail::CapResendWaits(host);
    net_detail::FlushAndCount(host, measured);
  }
  if (ws && onWs) ws->Flush();
  inService = false;
}

void NetClient::Impl::ServiceEnet() {
  ENetEvent event;
  // ENet reads at most 256 datagrams per call: keep calling while the socket has more, within
  // the time budget, so that a flood cannot bury the host's packets in the socket buffer.
  const double deadline = NetNowSeconds() + active.serviceBudgetMs / 1000.0;
  for (bool first = true; host != nullptr; first = false) {
    if (!first && NetNowSeconds() >= deadline) break;
    const int result = enet_host_service(host, &event, 0);
    if (result == 0) {
      if (!net_detail::SocketHasData(host)) break;
      continue;
    }
    if (result < 0) {
      socketErrors.Warn("NetClient: dropped an unreadable datagram (over 4096 bytes, or a socket error)");
      continue;
    }
    if (peer == nullptr || event.peer != peer) {
      // An abandoned or closed connection finishing up: only let it end.
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        enet_peer_disconnect(event.peer, net_detail::EncodeReason(DisconnectReason::Normal));
      }
      continue;
    }
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT:  // handshake done; onConnect waits for the welcome
        answered = true;
        connectDeadline = std::max(connectDeadline, NetNowSeconds() + kAnsweredGraceSeconds);
        enet_peer_timeout(peer, 0, active.timeoutMs, active.timeoutMs);
        break;
      case ENET_EVENT_TYPE_RECEIVE: HandleReceive(event); break;
      case ENET_EVENT_TYPE_DISCONNECT: {
        const DisconnectReason reason = net_detail::DecodeReason(event.data);
        const bool retry = state == State::Connecting && reason == DisconnectReason::Timeout && !isLocal &&
                           NetNowSeconds() + kLastAttemptSeconds <= connectDeadline;
        // A busy host may drop attempt after attempt: the first drop is told, the rest are not.
        if (!retry || !retryLogged) {
          LogInfo(fmt::format("NetClient: connection to {} ended ({})", remote.ToString(), ToString(reason)));
        }
        if (retry) {
          // The host dropped the handshake (it did not complete in time): a fresh attempt
          // follows in this Service().
          peer = nullptr;
          answered = false;
          attemptDeadline = 0.0;
        } else if (state == State::Connecting) {
          ConnectFailed(reason);
        } else {
          Closed(reason);
        }
        break;
      }
      case ENET_EVENT_TYPE_NONE: break;
    }
  }
}

void NetClient::Impl::HandleReceive(const ENetEvent& event) {
  const std::span<const uint8_t> bytes(event.packet->data, event.packet->dataLength);
  if (event.channelID >= kNetChannelCount) {
    enet_packet_destroy(event.packet);
    return;
  }
  const auto channel = static_cast<NetChannel>(event.channelID);
  if (state == State::Connecting) {
    // Before the welcome only the welcome counts; an early unreliable packet is dropped.
    if (channel == NetChannel::Reliable) {
      ConnectionId assigned = kNoConnection;
      const bool welcomed = net_detail::DecodeWelcome(bytes, assigned);
      enet_packet_destroy(event.packet);
      if (welcomed) {
        state = State::Connected;
        id = assigned;
        lastHeard = NetNowSeconds();
        enet_peer_timeout(peer, 0, active.timeoutMs, active.timeoutMs);
        // A client sends its host nothing reliable in play, so nothing else would measure the
        // round trip: it pings along with its own datagrams (see Send), and ENet's own ping,
        // which would leave in a datagram of its own, only fills in when that stops.
        enet_peer_ping_interval(peer, 2 * kPiggybackPingMs);
        lastPing = NetNowSeconds();
        LogInfo(fmt::format("NetClient: connected to {} as connection {}", remote.ToString(), id));
        if (events.onConnect) events.onConnect(id);
      } else {
        LogWarning(fmt::format("NetClient: {} did not greet like a host of this transport version; giving up",
                               remote.ToString()));
        enet_peer_disconnect(peer, net_detail::EncodeReason(DisconnectReason::ProtocolMismatch));
        ConnectFailed(DisconnectReason::ProtocolMismatch);
      }
      return;
    }
    enet_packet_destroy(event.packet);
    return;
  }
  const WireCost cost = EstimateWireCost(channel, bytes.size(), peer->mtu);
  traffic.messagesReceived += 1;
  traffic.payloadBytesReceived += bytes.size();
  traffic.wireBytesReceived += cost.forward;
  traffic.wireBytesSent += cost.reverse;
  if (events.onReceive) events.onReceive(id, channel, bytes);
  enet_packet_destroy(event.packet);
}

void NetClient::Impl::ServiceLocal() {
  const std::shared_ptr<LocalLink> current = link;  // survives a Disconnect() from a callback
  if (!current) return;
  if (state == State::Connecting) {
    if (!current->serverOpen) {
      ConnectFailed(current->serverCloseReason);
      return;
    }
    state = State::Connected;
    id = kLocalConnection;
    if (events.onConnect) events.onConnect(kLocalConnection);
  }
  if (state != State::Connected || link != current) return;
  current->toClient.Drain([&](NetChannel channel, std::span<const uint8_t> bytes) {
    if (state != State::Connected || link != current) return false;
    traffic.messagesReceived += 1;
    traffic.payloadBytesReceived += bytes.size();
    if (events.onReceive) events.onReceive(kLocalConnection, channel, bytes);
    return true;
  });
  if (state == State::Connected && link == current && !current->serverOpen) Closed(current->serverCloseReason);
}

void NetClient::Impl::FirePending() {
  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingClose close = pending[i];
    if (events.onDisconnect) events.onDisconnect(close.id, close.reason);
  }
  pending.clear();
}

bool NetClient::Impl::Send(NetChannel channel, std::span<const uint8_t> bytes) {
  if (state != State::Connected || static_cast<int>(channel) >= kNetChannelCount || bytes.empty()) return false;
  if (bytes.size() > kMaxMessageBytes) {
    LogWarning(fmt::format("NetClient: refusing to send {} bytes: over the {}-byte cap", bytes.size(),
                           kMaxMessageBytes));
    return false;
  }
  if (isLocal) {
    if (!link->toServer.Push(channel, bytes)) {
      localQueueFull.Warn("NetClient: the local queue to the host is full; message dropped");
      return false;
    }
    traffic.messagesSent += 1;
    traffic.payloadBytesSent += bytes.size();
    return true;
  }
  const auto size = static_cast<uint32_t>(bytes.size());
  if (onWs) traffic.queuedBytes = ws->queuedBytes();
  if (traffic.queuedBytes + size > active.maxQueuedBytes) {
    if (channel == NetChannel::Unreliable) {
      if (!backlogWarned) {
        LogWarning(fmt::format("NetClient: the host is not keeping up ({} bytes queued); dropping unreliable "
                               "messages",
                               traffic.queuedBytes));
        backlogWarned = true;
      }
      return false;
    }
    LogWarning(fmt::format("NetClient: closing: {} bytes of reliable data wait for the host, over the {}-byte limit",
                           traffic.queuedBytes + size, active.maxQueuedBytes));
    if (onWs) {
      ws->Abort();
      onWs = false;
    } else {
      enet_peer_disconnect(peer, net_detail::EncodeReason(DisconnectReason::Normal));
    }
    pending.push_back({id, DisconnectReason::Timeout});
    peer = nullptr;
    state = State::Idle;
    id = kNoConnection;
    return false;
  }
  if (onWs) {
    if (!ws->Queue(channel, bytes)) return false;
    traffic.queuedBytes += size + static_cast<uint32_t>(net_detail::WsRecordHeaderBytes(size));
    traffic.messagesSent += 1;
    traffic.payloadBytesSent += size;
    if (backlogWarned && traffic.queuedBytes < active.maxQueuedBytes / 2) backlogWarned = false;
    return true;
  }
  if (!net_detail::SendCounted(peer, channel, bytes, traffic.queuedBytes)) return false;
  if (state == State::Connected && NetNowSeconds() - lastPing >= kPiggybackPingMs / 1000.0) {
    lastPing = NetNowSeconds();
    enet_peer_ping(peer);
  }
  if (backlogWarned && traffic.queuedBytes < active.maxQueuedBytes / 2) backlogWarned = false;
  const WireCost cost = EstimateWireCost(channel, size, peer->mtu);
  traffic.messagesSent += 1;
  traffic.payloadBytesSent += size;
  traffic.wireBytesSent += cost.forward;
  traffic.wireBytesReceived += cost.reverse;
  return true;
}

// --- NetClient -----------------------------------------------------------------------------

NetClient::NetClient() : impl_(std::make_unique<Impl>()) {}
NetClient::~NetClient() = default;

void NetClient::SetEvents(NetEvents events) { impl_->events = std::move(events); }
void NetClient::SetConfig(const NetClientConfig& config) { impl_->config = config; }
void NetClient::SetHostDatagramHook(std::function<void()> hook) { impl_->onHostDatagram = std::move(hook); }
bool NetClient::Connect(const NetAddress& host) { return impl_->Connect(host); }

bool NetClient::Connect(std::string_view ipv4Literal, uint16_t port) {
  const std::optional<NetAddress> address = NetAddress::Parse(ipv4Literal, port);
  if (!address) {
    LogError(fmt::format("NetClient: '{}' is not an IPv4 literal", ipv4Literal));
    return false;
  }
  return impl_->Connect(*address);
}

bool NetClient::ConnectLocal(NetServer& server) {
  if (impl_->state != State::Idle) {
    LogWarning("NetClient: ConnectLocal() while connecting or connected; Disconnect() first");
    return false;
  }
  std::shared_ptr<LocalLink> attached = server.AttachLocalClient();
  if (!attached) {
    LogWarning("NetClient: ConnectLocal() needs a running server without a local client");
    return false;
  }
  return impl_->ConnectLocal(std::move(attached));
}
void NetClient::Disconnect() { impl_->Disconnect(); }
void NetClient::Service() { impl_->Service(); }

void NetClient::Flush() {
  if (impl_->host != nullptr) enet_host_flush(impl_->host);
  if (impl_->ws && impl_->onWs) impl_->ws->Flush();
}

bool NetClient::Send(NetChannel channel, std::span<const uint8_t> bytes) { return impl_->Send(channel, bytes); }
NetClient::State NetClient::state() const { return impl_->state; }
bool NetClient::hostAnswered() const { return impl_->state == State::Connecting && !impl_->isLocal && impl_->answered; }
bool NetClient::local() const { return impl_->isLocal; }

NetLink NetClient::link() const {
  if (impl_->isLocal || impl_->state == State::Idle) return NetLink::Local;
  return impl_->onWs ? NetLink::WebSocket : NetLink::Enet;
}
ConnectionId NetClient::connectionId() const { return impl_->state == State::Connected ? impl_->id : kNoConnection; }

std::optional<NetAddress> NetClient::hostAddress() const {
  if (impl_->state == State::Idle || impl_->isLocal) return std::nullopt;
  return impl_->remote;
}

uint16_t NetClient::localPort() const {
  if (impl_->onWs) return impl_->ws->localPort();
  if (impl_->host == nullptr) return 0;
  ENetAddress address{};
  return enet_socket_get_address(impl_->host->socket, &address) == 0 ? address.port : 0;
}

NetTraffic NetClient::traffic() const {
  NetTraffic traffic = impl_->traffic;
  if (impl_->peer != nullptr) traffic.roundTripMs = impl_->peer->roundTripTime;
  if (impl_->onWs) {
    const net_detail::TcpCounters tcp = impl_->ws->counters();
    traffic.wireBytesSent = tcp.wireBytesSent();
    traffic.wireBytesReceived = tcp.wireBytesReceived();
    traffic.queuedBytes = impl_->ws->queuedBytes();
  }
  return traffic;
}

HostTraffic NetClient::hostTraffic() const {
  HostTraffic traffic = impl_->measured;
  if (impl_->ws) net_detail::CopyTcpCounters(traffic, impl_->ws->counters());
  return traffic;
}

}  // namespace platform
