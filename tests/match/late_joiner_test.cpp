// A player who joins a running match over ENet on 127.0.0.1 while a tank is dead: it gets
// the dead tank, switched off, sees exactly the host's world, and sees it come back.
#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

class LateJoiner : public EnetMatch {};

TEST_F(LateJoiner, ArrivesWhileATankIsDeadAndSeesTheHostsWorld) {
  StartMatch(true, {{"Ann", 0}});
  Device& ann = Client("Ann");

  // Ann's tank dies on every device.
  host->Tank("Ann")->SendRpcRespawn(0);
  ASSERT_TRUE(Pump([&] { return !ann.Tank("Ann")->object().activeSelf(); }));

  Device& bob = AddClient("Bob", 0);
  ASSERT_TRUE(Pump([&] { return bob.Tank("Bob") && bob.Tank("Bob")->isLocalPlayer(); }));
  ASSERT_NE(bob.Tank("Ann"), nullptr) << "the dead tank reaches the late joiner";
  EXPECT_FALSE(bob.Tank("Ann")->object().activeSelf());
  PumpFrames(30);
  EXPECT_EQ(bob.net().StateHash(false), host->net().StateHash(true)) << "the late joiner sees the host's world";

  host->Tank("Ann")->RespawnOnHost();
  ASSERT_TRUE(Pump([&] {
    return bob.Tank("Ann")->object().activeSelf() && ann.Tank("Ann")->object().activeSelf();
  })) << "the respawn reaches the late joiner too";
  PumpFrames(30);
  EXPECT_EQ(bob.net().StateHash(false), host->net().StateHash(true));
  EXPECT_EQ(ann.net().StateHash(false), host->net().StateHash(true));
}

}  // namespace
}  // namespace tanks::testing
