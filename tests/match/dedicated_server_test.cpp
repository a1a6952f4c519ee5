// A match on a dedicated server (a host that does not play) over ENet: kills, respawns and
// the end of the match look on every device as they do with a playing host, and the server
// itself follows along.
#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

TEST_F(EnetMatch, DedicatedServerRespawnsTheDeadAndEndsTheMatchEverywhere) {
  StartMatch(/*hostPlays=*/false, {{"Ann", 1}, {"Bob", 0}});
  Device& ann = Client("Ann");
  Device& bob = Client("Bob");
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
  // The server ends its match as a playing host does once the game-over screen has run.
  EXPECT_TRUE(Pump([&] { return !host->manager->isNetworkActive(); }, 60 * 7)) << "the server kept hosting";
}

}  // namespace
}  // namespace tanks::testing
