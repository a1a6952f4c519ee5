// The transport under attack from a peer on the same machine: a stream of junk datagrams,
// half-open connection attempts renewed faster than they expire, and a cut-off peer that comes
// straight back. The attacker sits on 127.0.0.1; honest players use other loopback addresses
// (127.0.0.2, ...), as players behind other routers would. Floods from many addresses come from
// 127.1.x.y and 127.2.x.y (connect_flood.h). Every attack is bounded in count and in time and
// stops by itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "platform/log.h"
#include "platform/networking.h"
#include "tests/networking/connect_flood.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Peer {
  NetClient client;
  int connects = 0;
  int disconnects = 0;
  int failures = 0;
  DisconnectReason lastFailure = DisconnectReason::Normal;
  explicit Peer(const std::string& bind) {
    NetClientConfig config;
    config.bindAddress = bind;
    config.connectTimeoutMs = 3000;
    config.timeoutMs = 1000;
    client.SetConfig(config);
    NetEvents events;
    events.onConnect = [this](ConnectionId) { ++connects; };
    events.onDisconnect = [this](ConnectionId, DisconnectReason) { ++disconnects; };
    events.onConnectFailed = [this](DisconnectReason reason) {
      ++failures;
      lastFailure = reason;
    };
    client.SetEvents(std::move(events));
  }
};

struct Host {
  NetServer server;
  int received = 0;
  // A second of timeout by default: a starved peer shows within the attack.
  explicit Host(NetServerConfig config = {}, uint32_t timeoutMs = 1000) {
    config.bindAddress = "127.0.0.1";
    config.port = 0;
    config.timeoutMs = timeoutMs;
    NetEvents events;
    events.onReceive = [this](ConnectionId, NetChannel, std::span<const uint8_t>) { ++received; };
    server.SetEvents(std::move(events));
    started = server.Start(config);
  }
  bool started = false;
};

// Runs frames of about 16 ms (a 60 Hz host) for `seconds`, calling `each` once a frame with
// the seconds elapsed, until `done` (if given) holds. Returns whether it did.
bool RunFrames(Host& host, std::vector<Peer*> peers, double seconds, const std::function<void(double)>& each,
               const std::function<bool()>& done = {}) {
  const auto begin = Clock::now();
  for (int frame = 0; frame < 2000; ++frame) {
    const double t = std::chrono::duration<double>(Clock::now() - begin).count();
    if (t > seconds) break;
    host.server.Service();
    for (Peer* p : peers) p->client.Service();
    if (each) each(t);
    if (done && done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return done ? done() : true;
}

TEST(Flood, JunkDatagramsDoNotStarveHonestPlayers) {
  Host host;
  ASSERT_TRUE(host.started);
  Peer ann("127.0.0.2");
  ASSERT_TRUE(ann.client.Connect("127.0.0.1", host.server.port()));
  ASSERT_TRUE(RunFrames(host, {&ann}, 3.0, {}, [&] { return ann.connects == 1; }));

  // About 50,000 small junk datagrams a second for 3 s from 127.0.0.1.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> junkSent{0};
  std::thread attacker([&, port = host.server.port()] {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t junk[12] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8};
    const auto end = Clock::now() + std::chrono::seconds(3);
    for (int burst = 0; burst < 3000 && !stop && Clock::now() < end; ++burst) {
      for (int i = 0; i < 60; ++i) {
        if (sendto(s, junk, sizeof junk, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) ++junkSent;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(s);
  });

  LogCapture log;
  Peer bob("127.0.0.3");
  int sent = 0;
  const uint8_t hello[4] = {1, 2, 3, 4};
  RunFrames(host, {&ann, &bob}, 3.0, [&](double t) {
    if (ann.client.Send(NetChannel::Reliable, hello)) ++sent;
    if (t > 1.0 && bob.client.state() == NetClient::State::Idle && bob.connects == 0 && bob.failures == 0) {
      bob.client.Connect("127.0.0.1", host.server.port());
    }
  });
  stop = true;
  attacker.join();
  // The host read the socket empty instead of letting it overflow (which drops honest packets
  // at random along with the junk).
  EXPECT_GE(static_cast<double>(host.server.hostTraffic().datagramsReceived), 0.9 * static_cast<double>(junkSent))
      << junkSent << " junk datagrams sent";

  EXPECT_EQ(ann.disconnects, 0) << "the honest player was timed out by the flood";
  EXPECT_EQ(ann.client.state(), NetClient::State::Connected);
  RunFrames(host, {&ann, &bob}, 2.0, {}, [&] { return host.received >= sent && bob.connects == 1; });
  EXPECT_GE(host.received, sent) << "messages of the honest player were lost";
  EXPECT_EQ(bob.connects, 1) << "a player could not join during the flood";
  EXPECT_LT(log.Lines().size(), 20u) << "the flood filled the log";
}

TEST(Flood, HalfOpenAttemptsCannotHoldTheSlots) {
  NetServerConfig config;
  config.maxConnections = 4;  // 8 ENet peers with the spares: fewer than the attack's 24
  Host host(config);
  ASSERT_TRUE(host.started);
  ASSERT_EQ(enet_initialize(), 0);

  // Every 2 s, 24 fresh connection attempts from 127.0.0.1 that never answer the host.
  std::vector<ENetHost*> attackers;
  auto attack = [&] {
    ENetAddress bind{};
    enet_address_set_host_ip(&bind, "127.0.0.1");
    ENetHost* a = enet_host_create(&bind, 24, 2, 0, 0);
    ASSERT_NE(a, nullptr);
    ENetAddress target{};
    enet_address_set_host_ip(&target, "127.0.0.1");
    target.port = host.server.port();
    for (int i = 0; i < 24; ++i) enet_host_connect(a, &target, 2, kDefaultProtocolId);
    enet_host_flush(a);  // the connects leave; the host's answers are never read
    attackers.push_back(a);
  };
  LogCapture log;
  std::vector<std::unique_ptr<Peer>> honest;
  double nextAttack = 0.0;
  double nextJoin = 0.5;
  RunFrames(host, {}, 6.0, [&](double t) {
    if (t >= nextAttack) {
      attack();
      nextAttack += 2.0;
    }
    if (t >= nextJoin && honest.size() < 4) {  // a new player every 1.2 s, while the attack goes on
      honest.push_back(std::make_unique<Peer>("127.0.0." + std::to_string(2 + honest.size())));
      honest.back()->client.Connect("127.0.0.1", host.server.port());
      nextJoin += 1.2;
    }
    for (auto& p : honest) p->client.Service();
  });
  std::vector<Peer*> all;
  for (auto& p : honest) all.push_back(p.get());
  RunFrames(host, all, 3.0, {}, [&] {
    for (Peer* p : all) {
      if (p->connects != 1) return false;
    }
    return true;
  });
  for (ENetHost* a : attackers) enet_host_destroy(a);
  ASSERT_EQ(honest.size(), 4u);
  for (size_t i = 0; i < honest.size(); ++i) {
    EXPECT_EQ(honest[i]->connects, 1) << "player " << i << " was kept out by the half-open attempts";
  }
  EXPECT_TRUE(log.Contains("dropped a connection attempt from 127.0.0.1"));
  EXPECT_LT(log.Lines().size(), 30u);
  enet_deinitialize();
}

TEST(Flood, ACutOffAddressIsRefusedForAWhileOthersAreNot) {
  NetServerConfig config;
  config.maxConnectionsPerAddress = 2;
  Host host(config);
  ASSERT_TRUE(host.started);
  Peer mal("127.0.0.1");
  Peer mal2("127.0.0.1");
  Peer mal3("127.0.0.1");
  Peer ann("127.0.0.2");
  for (Peer* p : {&mal, &mal2, &mal3, &ann}) ASSERT_TRUE(p->client.Connect("127.0.0.1", host.server.port()));
  ASSERT_TRUE(RunFrames(host, {&mal, &mal2, &mal3, &ann}, 3.0, {}, [&] {
    return mal.connects + mal2.connects + mal3.connects + mal3.failures + mal2.failures + mal.failures == 3 &&
           ann.connects == 1;
  }));
  EXPECT_EQ(mal.connects + mal2.connects + mal3.connects, 2) << "one address holds at most its share";

  // Cut off one of the address's connections for misbehaving: the address is refused anew.
  ConnectionId cut = kNoConnection;
  for (ConnectionId id : host.server.connections()) {
    if (host.server.peerAddress(id) && host.server.peerAddress(id)->ipv4 == 0x7F000001) cut = id;
  }
  ASSERT_NE(cut, kNoConnection);
  host.server.Disconnect(cut, /*ban=*/true);
  EXPECT_TRUE(host.server.IsBanned(0x7F000001));
  EXPECT_FALSE(host.server.IsBanned(0x7F000002));
  Peer back("127.0.0.1");
  ASSERT_TRUE(back.client.Connect("127.0.0.1", host.server.port()));
  Peer bob("127.0.0.3");
  ASSERT_TRUE(bob.client.Connect("127.0.0.1", host.server.port()));
  ASSERT_TRUE(RunFrames(host, {&mal, &mal2, &mal3, &back, &bob, &ann}, 4.0, {},
                        [&] { return back.failures == 1 && bob.connects == 1; }));
  EXPECT_EQ(back.connects, 0) << "the cut-off address came straight back";
  EXPECT_EQ(ann.disconnects, 0);
}

// 200 addresses send connect requests they never follow up, 100 a second: far more than the
// host has peers for handshakes. Players still get in.
TEST(Flood, PlayersJoinThroughHalfOpenAttemptsFromManyAddresses) {
  flood::Options options;
  options.attack = flood::Options::Attack::HalfOpen;
  options.attemptsPerSecond = 100.0;
  options.addresses = 200;
  options.honest = 4;
  options.honestEvery = 0.3;
  options.maxSeconds = 9.0;
  LogCapture log;
  const flood::Result result = flood::Run(options);
  EXPECT_EQ(result.honestJoined, 4) << result.honestRefused << " refused";
  EXPECT_TRUE(log.Contains("asked to prove they receive"));
  EXPECT_LT(log.Lines().size(), 80u) << "the flood filled the log";
}

// Connections from ever new addresses that complete the handshake (answering cookies too),
// then idle, fill the host and come straight back whenever they are closed. Players who join
// take their slots and keep them.
TEST(Flood, IdleConnectionsFromEverNewAddressesGiveWayToPlayers) {
  flood::Options options;
  options.attack = flood::Options::Attack::Idle;
  options.maxConnections = 8;
  options.idleConnections = 16;
  options.honest = 4;
  options.firstHonestAt = 1.5;  // the idle connections hold every slot by then
  options.maxSeconds = 9.0;
  const flood::Result result = flood::Run(options);
  EXPECT_EQ(result.honestJoined, 4) << result.honestRefused << " refused";
  EXPECT_GT(result.attackerOpened, options.maxConnections) << "the attack never filled the host";
}

// Counts cookie challenges reaching a plain ENet client (intercepts have no user data).
int gChallengesSeen = 0;
int ENET_CALLBACK CountChallenges(ENetHost* host, ENetEvent*) {
  const auto* data = static_cast<const uint8_t*>(host->receivedData);
  if (host->receivedDataLength >= 5 && data[0] == 0x0F && data[1] == 0xFE && data[2] == 'T' && data[3] == 'K' &&
      data[4] == 'C') {
    ++gChallengesSeen;
  }
  return 0;
}

// A client that cannot answer cookies (a plain ENet client, as of an older build) joins a host
// that is not under pressure. Once many handshakes are pending at once, connects from
// addresses that have not proven themselves are answered with a cookie: the plain client
// waits, while a NetClient answers and gets in.
TEST(Flood, ConnectsAreChallengedOnlyUnderPressure) {
  Host host;
  ASSERT_TRUE(host.started);
  ASSERT_EQ(enet_initialize(), 0);
  const uint16_t port = host.server.port();
  // Connects a plain ENet client from `bind` for up to `seconds`; whether it got in.
  auto plainJoin = [&](const char* bind, double seconds) {
    ENetAddress at{};
    enet_address_set_host_ip(&at, bind);
    ENetHost* plain = enet_host_create(&at, 1, kNetChannelCount, 0, 0);
    EXPECT_NE(plain, nullptr);
    if (plain == nullptr) return false;
    plain->intercept = &CountChallenges;
    ENetAddress target{};
    enet_address_set_host_ip(&target, "127.0.0.1");
    target.port = port;
    enet_host_connect(plain, &target, kNetChannelCount, kDefaultProtocolId);
    bool connected = false;
    RunFrames(host, {}, seconds, [&](double) {
      ENetEvent event;
      while (enet_host_service(plain, &event, 0) > 0) {
        if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
      }
    }, [&] { return connected; });
    enet_host_destroy(plain);
    return connected;
  };
  gChallengesSeen = 0;
  EXPECT_TRUE(plainJoin("127.0.0.2", 2.0)) << "a plain ENet client was kept out of a quiet host";
  EXPECT_EQ(gChallengesSeen, 0);

  // Twelve half-open attempts from twelve addresses, renewed every half second.
  std::vector<int> sockets;
  for (uint32_t i = 0; i < 12; ++i) sockets.push_back(flood::BoundSocket(0x7F010001u + i));
  std::mt19937 random(3);
  auto attack = [&] {
    for (int s : sockets) flood::SendTo(s, port, flood::ConnectRequest(random(), kDefaultProtocolId));
  };
  attack();
  RunFrames(host, {}, 0.2, {});
  std::thread renew([&] {
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      attack();
    }
  });
  gChallengesSeen = 0;
  EXPECT_FALSE(plainJoin("127.0.0.3", 1.5)) << "a connect got a handshake without proving its address";
  EXPECT_GT(gChallengesSeen, 0);
  Peer ann("127.0.0.4");
  ASSERT_TRUE(ann.client.Connect("127.0.0.1", port));
  EXPECT_TRUE(RunFrames(host, {&ann}, 2.0, {}, [&] { return ann.connects == 1; })) << "a NetClient did not get in";
  renew.join();
  for (int s : sockets) close(s);
  enet_deinitialize();
}

// Connections that are cut off and never acknowledge the goodbye (their client stopped
// reading), from ever new addresses, round after round: more of them than the host keeps spare
// ids for, all within the connection timeout. A player still gets in.
TEST(Flood, CutOffConnectionsThatNeverSayGoodbyeHoldNoSlots) {
  NetServerConfig config;
  config.maxConnections = 2;  // 2 + 4 spare ids for remote connections
  Host host(config, /*timeoutMs=*/10000);
  ASSERT_TRUE(host.started);
  std::vector<ConnectionId> opened;
  NetEvents events;
  events.onConnect = [&](ConnectionId id) { opened.push_back(id); };
  host.server.SetEvents(std::move(events));
  std::vector<std::unique_ptr<Peer>> silent;
  for (int round = 0; round < 4; ++round) {
    std::vector<Peer*> pair;
    for (int i = 0; i < 2; ++i) {
      silent.push_back(std::make_unique<Peer>("127.3.0." + std::to_string(1 + round * 2 + i)));
      ASSERT_TRUE(silent.back()->client.Connect("127.0.0.1", host.server.port()));
      pair.push_back(silent.back().get());
    }
    ASSERT_TRUE(RunFrames(host, pair, 2.0, {}, [&] { return opened.size() == 2; })) << "round " << round;
    // Their clients stop reading; the host cuts them, as the game cuts one that does not join.
    for (ConnectionId id : opened) host.server.Disconnect(id);
    opened.clear();
    RunFrames(host, {}, 0.05, {});
  }
  Peer ann("127.0.0.2");
  ASSERT_TRUE(ann.client.Connect("127.0.0.1", host.server.port()));
  EXPECT_TRUE(RunFrames(host, {&ann}, 3.0, {}, [&] { return ann.connects == 1 || ann.failures > 0; }));
  EXPECT_EQ(ann.connects, 1) << "refused: " << ToString(ann.lastFailure);
}

}  // namespace
}  // namespace platform
