// A match on a dedicated server (a host that does not play) over ENet: kills, respawns and
// the end of the match look on every device as they do with a playing host, and the server
// itself follows along.
#include <algorithm>

#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

TEST_F(EnetMatch, DedicatedServerRespawnsTheDeadAndEndsTheMatchEverywhere) {
  StartMatch(/*hostPlays=*/false, {{"Ann", 1}, {"Bob", 0}});
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
  // The server's copies of the players' tanks go where their poses say; its physics (a bot
  // driving into one) must not push them about.
  for (const char* name : {"Ann", "Bob"}) {
    EXPECT_TRUE(host->Tank(name)->object().GetComponent<Rigidbody>()->isKinematic) << name;
  }
  ASSERT_TRUE(ShootDead(ann, bob)) << "Bob never died";
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (d->Tank("Bob")->object().activeSelf()) return false;
    }
    return true;
  })) << "every device sees Bob dead, the server included";

  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (!d->Tank("Bob")->object().activeSelf()) return false;
    }
    return true;
  }, 60 * 8)) << "Bob never came back";
  PumpFrames(120);  // his first poses from the new life reach everyone, the last shots end
  const uint64_t serverState = host->net().StateHash(true);
  for (auto& c : clients) EXPECT_EQ(c->net().StateHash(false), serverState) << "a client disagrees with the server";
  for (Device* d : All()) {
    EXPECT_TRUE(d->InSpawnArea(*d->Tank("Bob"))) << "Bob respawned away from his team's spawn on a device at "
                                                 << d->Tank("Bob")->object().position().x << ", "
                                                 << d->Tank("Bob")->object().position().z;
  }

  host->gm()->maxScore = 2;
  ASSERT_TRUE(ShootDead(ann, bob));
  ASSERT_TRUE(Pump([&] {
    for (Device* d : All()) {
      if (!d->gm()->gameOverShown()) return false;
    }
    return true;
  })) << "not every device saw the game end";
  EXPECT_TRUE(host->Tank("Bob")->object().activeSelf()) << "the last victim is not respawned";
  // Once the game-over screen has run, the server goes on to its next match with everyone.
  const std::string first = host->world.activeSceneName();
  EXPECT_TRUE(Pump([&] { return host->world.activeSceneName() != first; }, 60 * 7)) << "no next match";
  EXPECT_TRUE(host->manager->isNetworkActive());
}

// The server plays match after match: each on the next battlefield of its mode with a clean
// score, the same clients in every one, and a client that joins between two matches (while
// the last one's final screen shows) plays the next.
TEST_F(EnetMatch, DedicatedServerPlaysMatchAfterMatchWithTheSameClients) {
  StartMatch(/*hostPlays=*/false, {{"Ann", 1}, {"Bob", 0}});
  const std::vector<std::string> battlefields =
      NetworkManagerCustom::SceneCandidates(*content, host->manager->gameMode);
  ASSERT_GE(battlefields.size(), 2u);
  std::vector<std::string> played{host->world.activeSceneName()};
  for (int match = 1; match <= 3; ++match) {
    // Ann's team wins on the server; everyone sees the end.
    GameManager* gm = host->gm();
    Player* ann = host->Tank("Ann");
    for (int kill = 0; kill < 1000 && !gm->IsGameOver(); ++kill) gm->AddScore(ScoreType::Kill, ann->teamIndex);
    ann->RpcGameOver(ann->teamIndex);
    ASSERT_TRUE(Pump([&] {
      for (Device* d : All()) {
        if (!d->gm() || !d->gm()->gameOverShown()) return false;
      }
      return true;
    })) << "match " << match << " did not end everywhere";
    if (match == 2) AddClient("Cy", 2);  // arrives during the final screen of match 2
    const std::string previous = host->world.activeSceneName();
    // The next match: a fresh scene everywhere, every client back in with a tank of its own.
    ASSERT_TRUE(Pump([&] {
      if (host->world.activeSceneName() == previous) return false;
      for (auto& c : clients) {
        if (c->world.activeSceneName() != host->world.activeSceneName() || !c->Mine()) return false;
        for (auto& other : clients) {
          if (!c->Tank(other->name())) return false;
        }
      }
      return true;
    }, 60 * 10)) << "match " << match + 1 << " did not start with everyone";
    played.push_back(host->world.activeSceneName());
    EXPECT_FALSE(host->gm()->IsGameOver());
    for (Device* d : All()) {
      for (size_t t = 0; t < d->gm()->score.size(); ++t) EXPECT_EQ(d->gm()->score[t], 0) << "score carried over";
    }
    int32_t players = 0;
    for (size_t t = 0; t < host->gm()->size.size(); ++t) players += host->gm()->size[t];
    EXPECT_EQ(players, static_cast<int32_t>(clients.size())) << "team sizes of match " << match + 1;
    EXPECT_TRUE(host->Tank("Ann") && host->Tank("Bob"));
  }
  // The battlefields follow one another in build order, wrapping.
  for (size_t i = 1; i < played.size(); ++i) {
    const auto at = std::find(battlefields.begin(), battlefields.end(), played[i - 1]);
    ASSERT_NE(at, battlefields.end());
    const size_t next = (static_cast<size_t>(at - battlefields.begin()) + 1) % battlefields.size();
    EXPECT_EQ(played[i], battlefields[next]);
  }
  EXPECT_TRUE(Client("Cy").Mine()) << "the client that joined between matches plays";
  for (Device* d : All()) EXPECT_EQ(d->net().StateHash(d == host.get()), host->net().StateHash(true));
}

}  // namespace
}  // namespace tanks::testing

namespace tanks::testing {
namespace {

// A client that cannot play says why and goes back to the menu instead of staying in a dead
// battle: refused by a full server, and later when its server is gone mid-match.
TEST_F(EnetMatch, ClientRefusedOrLeftWithoutAHostReturnsToTheMenu) {
  content = ShippedContent();
  host = std::make_unique<Device>(content, "Host", 1);
  host->manager->maxConnections = 1;
  ASSERT_TRUE(host->manager->StartServer());
  ASSERT_TRUE(Pump([&] { return host->gm() != nullptr; }));
  Device& ann = AddClient("Ann", 0);
  ASSERT_TRUE(Pump([&] { return ann.Mine() != nullptr; }));

  LogCapture log;
  Device& bob = AddClient("Bob", 0);
  ASSERT_TRUE(Pump([&] { return !bob.net().clientActive(); })) << "the refused client kept waiting";
  EXPECT_TRUE(log.Contains("The host is full: no room for another player."));
  EXPECT_EQ(bob.world.activeScene(), 0);

  host->net().StopServer();  // the server vanishes without a migration
  ASSERT_TRUE(Pump([&] { return !ann.net().clientActive() && ann.world.activeScene() == 0; }))
      << "the client stayed in the dead battle";
  EXPECT_TRUE(log.Contains("The connection to the host ended"));
}

}  // namespace
}  // namespace tanks::testing
