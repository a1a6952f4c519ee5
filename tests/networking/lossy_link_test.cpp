// Players on a link that loses datagrams. Joining at once through the relay of tanks-load
// (loss, delay and jitter): every one of them gets in, with the default connect window and
// the host's default handshake limits. Reliable messages whose acknowledgements go missing
// keep being resent often instead of ever more rarely. Follows the real clock (ENet's resends
// are timed): a few seconds each, at most twelve.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "app/udp_relay.h"
#include "platform/networking.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A host on 127.0.0.1 at a free port.
NetServerConfig LocalHost() {
  NetServerConfig config;
  config.bindAddress = "127.0.0.1";
  config.port = 0;
  return config;
}

struct Player {
  NetClient client;
  int connects = 0;
  int failures = 0;
  Player() {
    NetEvents events;
    events.onConnect = [this](ConnectionId) { ++connects; };
    events.onConnectFailed = [this](DisconnectReason) { ++failures; };
    client.SetEvents(std::move(events));
  }
};

TEST(LossyLink, EveryPlayerOnABadLinkGetsIn) {
  NetServer server;
  NetServerConfig config = LocalHost();
  config.maxConnections = 16;
  config.maxConnectionsPerAddress = 16;  // all come through the relay's address
  ASSERT_TRUE(server.Start(config));
  tanks::UdpRelay relay;
  ASSERT_TRUE(relay.Start(server.port()));
  // Three times the loss of a poor mobile link: with sixteen handshakes at once, one whose
  // host or client gives up while ENet is still resending shows up now and then.
  relay.SetFaults({0.15, 100.0, 30.0});
  relay.RunInBackground();

  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < 16; ++i) {
    players.push_back(std::make_unique<Player>());
    ASSERT_TRUE(players.back()->client.Connect("127.0.0.1", relay.port()));
  }
  const auto end = Clock::now() + std::chrono::seconds(12);  // past every client's window
  auto settled = [&] {
    for (auto& p : players) {
      if (p->connects + p->failures == 0) return false;
    }
    return true;
  };
  while (Clock::now() < end && !settled()) {
    server.Service();
    for (auto& p : players) p->client.Service();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  int in = 0;
  for (auto& p : players) in += p->connects;
  EXPECT_EQ(in, 16) << "players kept out by the lossy link";
  EXPECT_EQ(static_cast<int>(server.connections().size()), in);
}

// A host that drops a handshake which took too long has often answered it already: its
// client is told, tries afresh, and gets in once the link is quick again, within its connect
// window, instead of waiting for a welcome that never comes.
TEST(LossyLink, AClientWhoseHandshakeTheHostDroppedTriesAgain) {
  NetServer server;
  NetServerConfig config = LocalHost();
  config.handshakeTimeoutMs = 250;  // shorter than the slow link's round trip
  ASSERT_TRUE(server.Start(config));
  tanks::UdpRelay relay;
  ASSERT_TRUE(relay.Start(server.port()));
  relay.SetFaults({0.0, 150.0, 0.0});
  relay.RunInBackground();
  Player player;
  NetClientConfig clientConfig;
  clientConfig.connectTimeoutMs = 3000;
  player.client.SetConfig(clientConfig);
  ASSERT_TRUE(player.client.Connect("127.0.0.1", relay.port()));
  const auto start = Clock::now();
  bool quick = false;
  while (Clock::now() - start < std::chrono::seconds(6) && player.connects + player.failures == 0) {
    if (!quick && Clock::now() - start > std::chrono::milliseconds(1000)) {
      relay.SetFaults({});
      quick = true;
    }
    server.Service();
    player.client.Service();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  EXPECT_EQ(player.connects, 1);
  EXPECT_EQ(player.failures, 0);
}

// The host's answer to a connect request is resent every half second, not after ever longer
// waits: a client whose acknowledgements go missing gets several more chances before the
// host gives up on the handshake.
TEST(LossyLink, TheHostResendsItsAnswerToAHandshakeOften) {
  NetServer server;
  NetServerConfig config = LocalHost();
  ASSERT_TRUE(server.Start(config));
  ASSERT_EQ(enet_initialize(), 0);
  ENetAddress bind{};
  enet_address_set_host_ip(&bind, "127.0.0.1");
  ENetHost* silent = enet_host_create(&bind, 1, 2, 0, 0);
  ASSERT_NE(silent, nullptr);
  ENetAddress target{};
  enet_address_set_host_ip(&target, "127.0.0.1");
  target.port = server.port();
  enet_host_connect(silent, &target, 2, kDefaultProtocolId);
  enet_host_flush(silent);  // one request; the answers are never read
  const uint64_t before = server.hostTraffic().datagramsSent;
  const auto end = Clock::now() + std::chrono::milliseconds(3200);
  while (Clock::now() < end) {
    server.Service();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  // ENet's own doubling waits answer at 0, 0.5 and 1.5 s in this time.
  EXPECT_GE(server.hostTraffic().datagramsSent - before, 5u);
  enet_host_destroy(silent);
  enet_deinitialize();
}

// The client stops answering (its acknowledgements lost): the host's resends of a reliable
// message must not back off to several seconds apart, or one message lost a few times in a
// row holds every later one on its channel that long.
TEST(LossyLink, AReliableMessageIsResentAtLeastOnceASecond) {
  NetServer server;
  NetServerConfig config = LocalHost();
  ASSERT_TRUE(server.Start(config));
  Player player;
  ASSERT_TRUE(player.client.Connect("127.0.0.1", server.port()));
  std::vector<uint8_t> got;
  NetEvents events;
  events.onConnect = [&](ConnectionId) { ++player.connects; };
  events.onReceive = [&](ConnectionId, NetChannel, std::span<const uint8_t> bytes) { got.assign(bytes.begin(), bytes.end()); };
  player.client.SetEvents(std::move(events));
  const auto run = [&](double seconds, bool clientToo) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      server.Service();
      if (clientToo) player.client.Service();
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
  };
  for (int i = 0; i < 200 && (player.connects == 0 || server.connections().empty()); ++i) run(0.016, true);
  ASSERT_EQ(player.connects, 1);
  run(0.3, true);  // a few round trips, so ENet knows the link

  const uint8_t hello[3] = {7, 8, 9};
  ASSERT_TRUE(server.Send(server.connections()[0], NetChannel::Reliable, hello));
  run(2.0, false);
  const uint64_t sentBefore = server.hostTraffic().datagramsSent;
  run(2.0, false);
  // Unbounded doubling from ENet's first wait (tens of ms here) resends once in these 2 s.
  EXPECT_GE(server.hostTraffic().datagramsSent - sentBefore, 2u);
  run(0.5, true);
  EXPECT_EQ(got, std::vector<uint8_t>(hello, hello + 3)) << "the message was not delivered once the client answered";
}

}  // namespace
}  // namespace platform
