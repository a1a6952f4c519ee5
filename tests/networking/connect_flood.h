// Connection floods against a NetServer on loopback, shared by the flood tests and the
// benchmark. Two attacks, each from many addresses of 127/8 (all of it is loopback):
//  - half-open: raw ENet connect requests, each from one of `addresses` sockets, that are
//    never followed up (the host's answers are never read);
//  - idle: connections from ever new addresses that complete the handshake (cookie included:
//    they are NetClients), then send nothing, and come straight back whenever they are cut.
// Meanwhile honest players connect one after another; once connected a player sends one
// message, as a player asks for its tank, and the host marks it joined when it arrives. Like
// the game, the host cuts a connection that has not joined within `joinSeconds`.
// Runs in the calling thread in frames of about 16 ms; bounded in time, stops by itself.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "platform/networking.h"

namespace platform::flood {

struct Options {
  enum class Attack { None, HalfOpen, Idle };
  Attack attack = Attack::None;
  double attemptsPerSecond = 50.0;  // half-open: connect requests per second
  int addresses = 200;              // half-open: source addresses they come from
  int idleConnections = 32;         // idle: attacker connections trying to be open at once
  int honest = 8;
  double firstHonestAt = 1.0;  // seconds into the attack
  double honestEvery = 0.4;
  double joinSeconds = 5.0;
  double maxSeconds = 12.0;
  int maxConnections = 16;
};

struct Result {
  int honestJoined = 0;   // connected, and still connected at the end
  int honestRefused = 0;  // their connect failed
  int attackerOpened = 0;  // attacker connections the host opened
  double frameP50Ms = 0.0;  // the host's Service() plus its own bookkeeping, per frame
  double frameP99Ms = 0.0;
  double frameMaxMs = 0.0;
};

// One raw ENet connect request (the first datagram of ENet's handshake) for `protocolId`.
inline std::vector<uint8_t> ConnectRequest(uint32_t connectId, uint32_t protocolId) {
  struct {
    ENetProtocolHeader header;
    ENetProtocolConnect connect;
  } d{};
  d.header.peerID = ENET_HOST_TO_NET_16(static_cast<uint16_t>(static_cast<int>(ENET_PROTOCOL_MAXIMUM_PEER_ID) | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
  d.header.sentTime = ENET_HOST_TO_NET_16(static_cast<uint16_t>(enet_time_get()));
  d.connect.header.command = static_cast<uint8_t>(static_cast<int>(ENET_PROTOCOL_COMMAND_CONNECT) | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE);
  d.connect.header.channelID = 0xFF;
  d.connect.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
  d.connect.outgoingPeerID = ENET_HOST_TO_NET_16(0);
  d.connect.incomingSessionID = 0xFF;
  d.connect.outgoingSessionID = 0xFF;
  d.connect.mtu = ENET_HOST_TO_NET_32(1400);
  d.connect.windowSize = ENET_HOST_TO_NET_32(32768);
  d.connect.channelCount = ENET_HOST_TO_NET_32(kNetChannelCount);
  d.connect.packetThrottleInterval = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_INTERVAL);
  d.connect.packetThrottleAcceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_ACCELERATION);
  d.connect.packetThrottleDeceleration = ENET_HOST_TO_NET_32(ENET_PEER_PACKET_THROTTLE_DECELERATION);
  d.connect.connectID = connectId;
  d.connect.data = ENET_HOST_TO_NET_32(protocolId);
  std::vector<uint8_t> bytes(sizeof d);
  std::memcpy(bytes.data(), &d, sizeof d);
  return bytes;
}

// A UDP socket bound to `ipv4` (host order), port chosen by the system; -1 on failure.
inline int BoundSocket(uint32_t ipv4) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  fcntl(s, F_SETFL, O_NONBLOCK);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(ipv4);
  if (bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    close(s);
    return -1;
  }
  return s;
}

inline bool SendTo(int s, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
}

inline std::string Dotted(uint32_t ipv4) {
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

struct Player {
  NetClient client;
  bool started = false;
  bool connected = false;
  bool ended = false;   // disconnected after connecting, or the connect failed
  bool refused = false;
  void Start(uint32_t ipv4, uint16_t port, uint32_t connectTimeoutMs) {
    NetClientConfig config;
    config.bindAddress = Dotted(ipv4);
    config.connectTimeoutMs = connectTimeoutMs;
    client.SetConfig(config);
    NetEvents events;
    events.onConnect = [this](ConnectionId) {
      connected = true;
      const uint8_t join[1] = {'J'};
      client.Send(NetChannel::Reliable, join);
    };
    events.onDisconnect = [this](ConnectionId, DisconnectReason) { ended = true; };
    events.onConnectFailed = [this](DisconnectReason) {
      ended = true;
      refused = true;
    };
    client.SetEvents(std::move(events));
    started = true;
    connected = ended = refused = false;
    if (!client.Connect("127.0.0.1", port)) ended = refused = true;
  }
};

// An attacker's idle connection: it connects, then sends nothing; `Start` again once ended.
struct Idler {
  NetClient client;
  bool ended = true;
  void Start(uint32_t ipv4, uint16_t port, uint32_t protocolId = kDefaultProtocolId) {
    NetClientConfig config;
    config.bindAddress = Dotted(ipv4);
    config.connectTimeoutMs = 3000;
    config.protocolId = protocolId;
    client.SetConfig(config);
    NetEvents events;
    events.onDisconnect = [this](ConnectionId, DisconnectReason) { ended = true; };
    events.onConnectFailed = [this](DisconnectReason) { ended = true; };
    client.SetEvents(std::move(events));
    ended = !client.Connect("127.0.0.1", port);
  }
};

inline Result Run(const Options& options) {
  using Clock = std::chrono::steady_clock;
  NetServerConfig config;
  config.bindAddress = "127.0.0.1";
  config.maxConnections = options.maxConnections;
  NetServer server;
  std::vector<double> openedAt(static_cast<size_t>(options.maxConnections + 64), -1.0);
  std::vector<bool> joined(openedAt.size(), false);
  std::vector<bool> honestConn(openedAt.size(), false);
  Result result;
  NetEvents events;
  events.onConnect = [&](ConnectionId id) {
    if (id < openedAt.size()) {
      openedAt[id] = NetNowSeconds();
      joined[id] = false;
      const auto from = server.peerAddress(id);
      honestConn[id] = from && (from->ipv4 >> 8) == 0x7F0000;  // honest players sit on 127.0.0.x
      if (!honestConn[id]) ++result.attackerOpened;
    }
  };
  events.onDisconnect = [&](ConnectionId id, DisconnectReason) {
    if (id < openedAt.size()) openedAt[id] = -1.0;
  };
  events.onReceive = [&](ConnectionId id, NetChannel, std::span<const uint8_t> bytes) {
    if (id < joined.size() && bytes.size() == 1 && bytes[0] == 'J') {
      joined[id] = true;
      server.MarkJoined(id);
    }
  };
  server.SetEvents(std::move(events));
  if (!server.Start(config)) return result;
  const uint16_t port = server.port();

  std::vector<int> sockets;
  if (options.attack == Options::Attack::HalfOpen) {
    for (int i = 0; i < options.addresses; ++i) {
      const int s = BoundSocket(0x7F010000u + static_cast<uint32_t>((i / 200) << 8) + static_cast<uint32_t>(i % 200 + 1));
      if (s >= 0) sockets.push_back(s);
    }
  }
  std::vector<std::unique_ptr<Idler>> idlers;
  if (options.attack == Options::Attack::Idle) {
    for (int i = 0; i < options.idleConnections; ++i) idlers.push_back(std::make_unique<Idler>());
  }
  uint32_t nextIdleAddress = 0;
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < options.honest; ++i) players.push_back(std::make_unique<Player>());

  std::mt19937 random(7);
  std::vector<double> frames;
  frames.reserve(2048);
  double attempts = 0.0;
  size_t attemptIndex = 0;
  const auto begin = Clock::now();
  auto next = begin;
  for (int frame = 0; frame < 2000; ++frame) {
    const double t = std::chrono::duration<double>(Clock::now() - begin).count();
    if (t > options.maxSeconds) break;
    const bool allDone = std::all_of(players.begin(), players.end(), [&](const auto& p) {
      return p->started && (p->ended || p->connected);
    });
    if (allDone && t > options.firstHonestAt + options.honestEvery * options.honest + 1.0) break;

    // The attack for this frame.
    if (!sockets.empty()) {
      attempts += options.attemptsPerSecond * 0.016;
      for (; attempts >= 1.0; attempts -= 1.0) {
        SendTo(sockets[attemptIndex++ % sockets.size()], port, ConnectRequest(random(), kDefaultProtocolId));
      }
    }
    for (auto& idler : idlers) {
      if (idler->ended) idler->Start(0x7F020000u + 1 + nextIdleAddress++ % 60000, port);
    }
    for (size_t i = 0; i < players.size(); ++i) {
      if (!players[i]->started && t >= options.firstHonestAt + options.honestEvery * static_cast<double>(i)) {
        players[i]->Start(0x7F00000Au + static_cast<uint32_t>(i), port, 5000);
      }
    }

    const auto serviceBegin = Clock::now();
    server.Service();
    const double now = NetNowSeconds();
    for (ConnectionId id : std::vector<ConnectionId>(server.connections().begin(), server.connections().end())) {
      if (id < openedAt.size() && openedAt[id] >= 0.0 && !joined[id] && now - openedAt[id] > options.joinSeconds) {
        server.Disconnect(id);
      }
    }
    server.Flush();
    frames.push_back(std::chrono::duration<double, std::milli>(Clock::now() - serviceBegin).count());

    for (auto& p : players) {
      if (p->started) p->client.Service();
    }
    for (auto& idler : idlers) idler->client.Service();
    next += std::chrono::milliseconds(16);
    std::this_thread::sleep_until(next);
  }
  for (const auto& p : players) {
    if (p->connected && !p->ended) ++result.honestJoined;
    if (p->refused) ++result.honestRefused;
  }
  for (int s : sockets) close(s);
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    result.frameP50Ms = frames[frames.size() / 2];
    result.frameP99Ms = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    result.frameMaxMs = frames.back();
  }
  return result;
}

}  // namespace platform::flood
