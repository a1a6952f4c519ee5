// Capture the flag when players and hosts leave without a clean exit, over ENet on
// 127.0.0.1: a carrier whose link breaks, a host that quits while it carries a flag, a zone
// whose flag went home before a migration, a flag lying on the field and a used power-up
// while the host changes, and a dedicated server with bots that is lost. Flags stay in the
// match, on the field or at home; the new host goes on with every timer and every bot.
#include "app/udp_relay.h"
#include "bots/bot_spawner.h"
#include "bots/player_bot.h"
#include "platform/log.h"
#include "tests/match/enet_match.h"
#include "tests/pickups/objectives_fixture.h"

namespace tanks::testing {
namespace {

using namespace platform;

CollectibleTeam* FlagOf(Device& d, std::string_view spawner) {
  ObjectSpawner* s = d.Find<ObjectSpawner>(spawner);
  Object* o = s ? s->obj() : nullptr;
  return o && o->activeInHierarchy() ? o->GetComponent<CollectibleTeam>() : nullptr;
}

// `victim` dies on `host` to a shell of `killer`, through the host's damage path: a flag it
// carries falls where it was.
void KillOnHost(Device& host, Player& victim, Player& killer) {
  Object* shell = host.world.Instantiate(*host.world.content().FindTemplate("BulletStandard"));
  shell->GetComponent<Bullet>()->SetOwner(&killer.object());
  victim.EndSpawnProtection();
  victim.SetShield(0);
  victim.SetHealth(1);
  victim.TakeDamage(*shell->GetComponent<Bullet>());
  host.world.Destroy(shell);
}

// A host playing "Host" (RED) and "Ann" (BLUE), whose datagrams pass a relay that can drop
// them all.
class CtfCarrierLink : public EnetMatch {
 protected:
  void Start(double hostWindow) {
    content = ObjectivesContent();
    scene = "CTF_Test";
    host = std::make_unique<Device>(content, "Host", 0, scene);
    host->net().settings().timeoutMs = 400;
    host->net().settings().reconnectWindow = hostWindow;
    ASSERT_TRUE(host->manager->StartHost(4));
    ASSERT_TRUE(Pump([&] { return host->Mine() != nullptr; }));
    ASSERT_TRUE(relay.Start(host->net().serverPort()));
    relay.RunInBackground();
    auto ann = std::make_unique<Device>(content, "Ann", 0, scene);
    ann->net().settings().timeoutMs = 400;
    ann->net().settings().reconnectWindow = 1000.0;
    ann->manager->networkPort = relay.port();
    ASSERT_TRUE(ann->manager->StartClient());
    clients.push_back(std::move(ann));
    ASSERT_TRUE(Pump([&] { return host->Tank("Ann") && Client("Ann").Mine(); }, 20000));
  }
  tanks::UdpRelay relay;
};

TEST_F(CtfCarrierLink, AnUnmannedCarrierLeavesTheFlagOnTheFieldAndTakesItNowhere) {
  Start(/*hostWindow=*/2.0);
  Player* ann = host->Tank("Ann");
  ASSERT_EQ(ann->teamIndex, 1);
  CollectibleTeam* redFlag = FlagOf(*host, "RedFlagSpawner");
  Field::Touch(*redFlag, *ann);
  ASSERT_EQ(redFlag->carrierId, ann->netId());

  relay.SetFaults({1.0, 0.0, 0.0});
  ASSERT_TRUE(Pump([&] { return !host->net().ObjectsAwaitingOwner().empty(); }, 40000)) << "the link broke";
  const Vec3 where = ann->object().position();
  PumpFrames(60);  // a second of physics with the tank standing on the flag
  EXPECT_EQ(redFlag->carrierId, 0u) << "the tank waiting for its player does not take the flag again";
  EXPECT_EQ(redFlag->object().parent(), host->world.FindByName("PoolFlagRed"));
  EXPECT_LT(glm::distance(redFlag->object().position(), where), 0.05f);

  ASSERT_TRUE(Pump([&] { return host->Tank("Ann") == nullptr; }, 40000)) << "the window passed";
  CollectibleTeam* after = FlagOf(*host, "RedFlagSpawner");
  ASSERT_EQ(after, redFlag) << "the flag stayed in the match";
  EXPECT_EQ(after->carrierId, 0u);
}

// A host playing "Host" (RED), "Ann" (BLUE, elected when the host goes) and "Bob" (RED).
class CtfMigration : public EnetMatch {
 protected:
  void SetUp() override {
    content = ObjectivesContent();
    scene = "CTF_Test";
    hostTank = 0;
    StartMatch(true, {{"Ann", 0}, {"Bob", 0}});
    ASSERT_TRUE(Pump([&] {
      return Client("Ann").net().migrationPeers().size() == 2 && Client("Bob").net().migrationPeers().size() == 2;
    }));
    for (Device* d : Clients()) d->net().settings().reconnectWindow = 3.0;
  }
  std::vector<Device*> Clients() { return {&Client("Ann"), &Client("Bob")}; }
  bool PumpClients(const std::function<bool()>& done, int maxFrames = kUntilFrames) {
    return PumpDevices(Clients(), done, maxFrames);
  }
  // The host quits; Ann hosts and Bob drives his own tank at her.
  void Migrate() {
    Device& ann = Client("Ann");
    Device& bob = Client("Bob");
    host->manager->StopHost();
    host->world.RunFrame(1.0 / 60.0);
    ASSERT_TRUE(PumpClients([&] {
      return ann.net().serverActive() && bob.net().clientReady() && ann.Tank("Bob") &&
             ann.Tank("Bob")->connectionToClient() == bob.net().clientConnection();
    })) << "Ann took over and Bob is back with his tank";
  }
  // Sets a spawner's respawnTime on every device, as scene data is the same everywhere.
  void SetRespawnTime(std::string_view spawner, int32_t seconds) {
    for (Device* d : All()) d->Find<ObjectSpawner>(spawner)->respawnTime = seconds;
  }
};

TEST_F(CtfMigration, AHostCarryingAFlagLeavesItOnTheFieldForTheNewHost) {
  Device& ann = Client("Ann");
  Player* hostsTank = host->Tank("Host");
  hostsTank->object().SetPosition(Vec3(4, 0, -6));
  PumpFrames(10);
  Field::Touch(*FlagOf(*host, "BlueFlagSpawner"), *hostsTank);
  ASSERT_EQ(FlagOf(*host, "BlueFlagSpawner")->carrierId, hostsTank->netId());
  ASSERT_TRUE(Pump([&] {
    CollectibleTeam* f = FlagOf(ann, "BlueFlagSpawner");
    return f && f->carrierId == ann.Tank("Host")->netId();
  }));

  Migrate();
  CollectibleTeam* blueFlag = FlagOf(ann, "BlueFlagSpawner");
  ASSERT_NE(blueFlag, nullptr);
  const Vec3 left = ann.Tank("Host")->object().position();
  PumpClients([] { return false; }, 60);
  EXPECT_EQ(blueFlag->carrierId, 0u) << "the flag lies where the old host's tank stands";
  EXPECT_LT(glm::distance(blueFlag->object().position(), left), 0.05f);
  ASSERT_TRUE(PumpClients([&] { return ann.Tank("Host") == nullptr; })) << "the old host never came back";
  blueFlag = FlagOf(ann, "BlueFlagSpawner");
  ASSERT_NE(blueFlag, nullptr) << "the flag is still in play";
  EXPECT_EQ(blueFlag->carrierId, 0u);
  ASSERT_TRUE(PumpClients([&] {
    CollectibleTeam* f = FlagOf(Client("Bob"), "BlueFlagSpawner");
    return f && f->carrierId == 0 && glm::distance(f->object().position(), blueFlag->object().position()) < 0.02f;
  }, 120)) << "Bob sees it there too";
}

TEST_F(CtfMigration, AZoneWhoseFlagWentHomeBeforeTheMigrationStillScores) {
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  Player* annTank = host->Tank("Ann");
  CollectibleTeam* redFlag = FlagOf(*host, "RedFlagSpawner");
  annTank->object().SetPosition(Vec3(-6, 0, -3));
  PumpFrames(10);
  Field::Touch(*redFlag, *annTank);
  KillOnHost(*host, *annTank, *host->Tank("Host"));
  Field::Touch(*redFlag, *host->Tank("Bob"));  // Bob sends his flag home
  ASSERT_TRUE(redFlag->AtHome());
  ASSERT_TRUE(Pump([&] {
    for (Device* d : Clients()) {
      if (d->gm()->collects.size() != 1 || d->gm()->collects[0].pos != Vec3(-15, 0, 0)) return false;
    }
    return true;
  }));

  Migrate();
  EXPECT_EQ(ann.Find<ObjectSpawner>("RedFlagSpawner")->object().position(), Vec3(-15, 0, 0))
      << "the new host's scene objects stand where the scene puts them";
  EXPECT_EQ(bob.Find<ObjectSpawner>("BlueFlagSpawner")->object().position(), Vec3(15, 0, 0));
  Player* bobTank = ann.Tank("Bob");
  Field::Touch(*FlagOf(ann, "BlueFlagSpawner"), *bobTank);
  ASSERT_NE(FlagOf(ann, "BlueFlagSpawner")->carrierId, 0u);
  const int32_t before = ann.gm()->score[0];
  Field::Enter(*ann.Find<CollectibleZone>("RedZone"), *bobTank);
  EXPECT_EQ(ann.gm()->score[0], before + 10) << "RED's flag is at home: Bob's capture scores";
}

TEST_F(CtfMigration, TheNewHostSendsALyingFlagHomeAndBringsAUsedPowerupBack) {
  Device& ann = Client("Ann");
  SetRespawnTime("RedFlagSpawner", 3);
  SetRespawnTime("HealthSpawner", 3);
  Player* annTank = host->Tank("Ann");
  annTank->object().SetPosition(Vec3(-6, 0, -3));
  PumpFrames(10);
  Field::Touch(*FlagOf(*host, "RedFlagSpawner"), *annTank);
  KillOnHost(*host, *annTank, *host->Tank("Host"));
  Player* hostsTank = host->Tank("Host");
  hostsTank->SetHealth(2);
  Field::Touch(*host->Find<ObjectSpawner>("HealthSpawner")->obj()->GetComponent<Collectible>(), *hostsTank);
  ASSERT_EQ(host->Find<ObjectSpawner>("HealthSpawner")->obj(), nullptr) << "used";
  ASSERT_TRUE(Pump([&] {
    CollectibleTeam* f = FlagOf(ann, "RedFlagSpawner");
    Object* health = ann.Find<ObjectSpawner>("HealthSpawner")->obj();
    return f && !f->AtHome() && (!health || !health->activeInHierarchy());
  }, 60));

  Migrate();
  ASSERT_TRUE(PumpClients([&] {
    CollectibleTeam* f = FlagOf(ann, "RedFlagSpawner");
    Object* health = ann.Find<ObjectSpawner>("HealthSpawner")->obj();
    return f && f->AtHome() && health && health->activeInHierarchy();
  }, 60 * 6)) << "the flag went home and the health came back, as on the old host";
  ASSERT_TRUE(PumpClients([&] {
    CollectibleTeam* f = FlagOf(Client("Bob"), "RedFlagSpawner");
    Object* health = Client("Bob").Find<ObjectSpawner>("HealthSpawner")->obj();
    return f && f->AtHome() && health && health->activeInHierarchy();
  }, 120)) << "Bob sees both";
}

// A dedicated server on a battlefield with a navigation mesh, with two bots on each team
// beside Ann (RED) and Bob (BLUE).
class BotsMigration : public CtfMigration {
 protected:
  void SetUp() override {
    scene = "TDM_Desert";
    StartMatch(false, {{"Ann", 0}, {"Bob", 0}});
    auto* spawner = host->Find<BotSpawner>("BotSpawner");
    ASSERT_NE(spawner, nullptr);
    for (int i = 0; i < 4; ++i) spawner->AddBot();
    ASSERT_TRUE(Pump([&] {
      for (Device* d : Clients()) {
        std::vector<PlayerBot*> bots;
        d->world.FindComponents(bots, true);
        if (bots.size() != 4 || d->net().migrationPeers().size() != 2) return false;
      }
      return true;
    }));
    for (Device* d : Clients()) d->net().settings().reconnectWindow = 3.0;
  }
};

TEST_F(BotsMigration, TheNewHostDrivesTheBotsItKeptAndCountsThem) {
  Device& ann = Client("Ann");
  ASSERT_EQ(host->gm()->size.items(), (std::vector<int32_t>{3, 3}));
  PumpFrames(60);
  Migrate();
  ASSERT_TRUE(PumpClients([&] { return ann.gm()->size.items() == std::vector<int32_t>{3, 3}; }, 120))
      << "the bots count on their teams";
  std::vector<PlayerBot*> bots;
  ann.world.FindComponents(bots, true);
  ASSERT_EQ(bots.size(), 4u);
  std::vector<Vec3> before;
  for (PlayerBot* b : bots) before.push_back(b->object().position());
  PumpClients([] { return false; }, 60 * 4);
  int moved = 0;
  for (size_t i = 0; i < bots.size(); ++i) {
    EXPECT_TRUE(bots[i]->isServer());
    EXPECT_NE(bots[i]->agent, nullptr) << bots[i]->myName << " has its driver";
    moved += glm::distance(bots[i]->object().position(), before[i]) > 1.f ? 1 : 0;
  }
  EXPECT_GE(moved, 3) << "the bots drive on under the new host";
  EXPECT_EQ(Client("Bob").gm()->size.items(), (std::vector<int32_t>{3, 3}));
}

}  // namespace
}  // namespace tanks::testing
