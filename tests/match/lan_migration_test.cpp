// A host that leaves mid-match, with the game's connection manager and migration manager on
// every device, over ENet on 127.0.0.1: the remaining devices elect the same new host, which
// takes over on the lost host's port with the objects it kept; the other rejoins and drives
// its own tank again, with every tank's id, team and health and the teams' scores intact.
#include "net/network_migration_manager_custom.h"
#include "platform/log.h"
#include <map>

#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

TEST(HostElection, EveryDeviceElectsTheLowestRemainingConnection) {
  const uint32_t ip = 0x7F000001;
  struct Case {
    std::vector<MigrationPeer> peers;
    ConnectionId self;
    std::optional<ConnectionId> elected;
  };
  const std::vector<Case> cases{
      {{{3, ip}, {1, ip + 1}, {2, ip}}, 2, ConnectionId{1}},  // order of the list does not matter
      {{{3, ip}, {1, ip + 1}, {2, ip}}, 1, ConnectionId{1}},  // the elected device itself
      {{{0, ip}, {4, ip}, {5, ip}}, 5, ConnectionId{4}},      // the lost host's own client never is
      {{{4, ip}}, 4, std::nullopt},                           // left alone: nobody to play with
      {{}, 1, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto got = NetworkMigrationManager::Elect(cases[i].peers, cases[i].self, 7777);
    ASSERT_EQ(got.has_value(), cases[i].elected.has_value()) << "case " << i;
    if (!got) continue;
    EXPECT_EQ(got->connection, *cases[i].elected) << "case " << i;
    EXPECT_EQ(got->address.port, 7777) << "the new host listens on the lost host's port";
  }
  EXPECT_EQ(NetworkMigrationManager::Elect(cases[0].peers, 3, 7777)->address.ipv4, ip + 1);
}

class LanMigration : public EnetMatch {
 protected:
  std::vector<Device*> Clients() {
    std::vector<Device*> out;
    for (auto& c : clients) out.push_back(c.get());
    return out;
  }
  bool PumpClients(const std::function<bool()>& done, int maxFrames = 2400) {
    return PumpDevices(Clients(), done, maxFrames);
  }
  bool EveryoneKnowsThePeers(size_t count) {
    for (Device* d : Clients()) {
      if (d->net().migrationPeers().size() != count) return false;
    }
    return true;
  }
};

TEST_F(LanMigration, TheMatchGoesOnUnderTheElectedPeerWithTheSameTanks) {
  StartMatch(true, {{"Ann", 0}, {"Bob", 2}});
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(2); }));
  const uint16_t port = host->net().serverPort();
  host->gm()->score.Set(0, 2);
  host->gm()->score.Set(1, 1);
  host->Tank("Bob")->SetHealth(4);
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  ASSERT_TRUE(Pump([&] { return bob.Tank("Bob")->health == 4 && ann.gm()->score[0] == 2; }));
  struct Seen {
    NetObjectId id;
    int32_t team;
    int32_t health;
  };
  std::map<std::string, Seen> before;
  for (const char* name : {"Host", "Ann", "Bob"}) {
    const Player* p = host->Tank(name);
    before[name] = {p->netId(), p->teamIndex, p->health};
  }

  LogCapture log;
  host->manager->StopHost();
  host->world.RunFrame(1.0 / 60.0);  // the goodbye leaves
  ASSERT_TRUE(PumpClients([&] {
    return ann.net().serverActive() && bob.net().clientReady() && ann.Tank("Bob") &&
           ann.Tank("Bob")->connectionToClient() == bob.net().clientConnection();
  })) << "Ann, first to join, hosts; Bob rejoins her and gets his tank back";
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Host migration: become new host True, reconnect to new host False."));
  EXPECT_TRUE(log.Contains(LogLevel::Info, "Host migration: become new host False, reconnect to new host True."));
  EXPECT_EQ(ann.net().serverPort(), port) << "on the lost host's port";
  EXPECT_EQ(ann.world.activeSceneName(), host->world.activeSceneName()) << "the battlefield stays";

  for (const auto& [name, seen] : before) {
    for (Device* d : {&ann, &bob}) {
      const Player* p = d->Tank(name);
      ASSERT_NE(p, nullptr) << name << " on " << d->name();
      EXPECT_EQ(p->netId(), seen.id) << name;
      EXPECT_EQ(p->teamIndex, seen.team) << name;
      EXPECT_EQ(p->health, seen.health) << name;
    }
  }
  EXPECT_TRUE(ann.Tank("Ann")->isLocalPlayer());
  EXPECT_TRUE(bob.Tank("Bob")->isLocalPlayer()) << "Bob drives the same tank as before";
  EXPECT_EQ(ann.gm()->score.items(), (std::vector<int32_t>{2, 1}));
  ASSERT_TRUE(PumpClients([&] { return bob.gm()->size.items() == ann.gm()->size.items(); }));
  PumpClients([] { return false; }, 30);
  EXPECT_EQ(ann.net().StateHash(true), bob.net().StateHash(false)) << "host and client agree";
  EXPECT_EQ(bob.gm()->score.items(), (std::vector<int32_t>{2, 1}));
}

TEST_F(LanMigration, AClientLeftAloneFindsNoHostAndGoesBackToTheMenu) {
  StartMatch(true, {{"Ann", 0}});
  ASSERT_TRUE(Pump([&] { return EveryoneKnowsThePeers(1); }));
  Device& ann = Client("Ann");
  LogCapture log;
  host->manager->StopHost();
  host->world.RunFrame(1.0 / 60.0);
  ASSERT_TRUE(PumpClients([&] { return log.Contains(LogLevel::Error, "No Host found."); }));
  PumpClients([] { return false; }, 30);
  EXPECT_FALSE(ann.net().clientActive());
  EXPECT_FALSE(ann.net().serverActive());
  EXPECT_EQ(ann.world.activeScene(), 0) << "no battle left to stay in";
}

}  // namespace
}  // namespace tanks::testing
