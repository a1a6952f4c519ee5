// Players joining at once over a link that loses, delays and jitters datagrams (through the
// relay of tanks-load): every one of them gets in, with the default connect window and the
// host's default handshake limits. Follows the real clock (ENet's resends are timed): a few
// seconds, at most twelve.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/udp_relay.h"
#include "platform/networking/transport.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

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

TEST(LossyJoin, EveryPlayerOnABadLinkGetsIn) {
  NetServer server;
  NetServerConfig config;
  config.bindAddress = "127.0.0.1";
  config.port = 0;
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

}  // namespace
}  // namespace platform
