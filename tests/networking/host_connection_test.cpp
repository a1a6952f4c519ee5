// The host's view of one joining client, without a world: which answers count, when a join
// has stalled, and when an idle link is due a keep-alive.
#include <gtest/gtest.h>

#include "platform/networking/host_connection.h"

namespace platform {
namespace {

using State = HostConnection::State;

TEST(HostConnection, OnlyTheAnswerToTheNewestSceneMakesAClientReady) {
  HostConnection c;
  EXPECT_FALSE(c.open());
  c.Open(42);
  EXPECT_EQ(c.state(), State::Loading);
  EXPECT_EQ(c.challenge, 42u);
  c.SceneSent(5.0);
  c.SceneSent(9.0);  // the host moved on before the client answered
  EXPECT_FALSE(c.AnswerReady()) << "the answer to the first scene is stale";
  EXPECT_FALSE(c.AskForPlayer()) << "so is a player request made before the newest Ready";
  EXPECT_TRUE(c.AnswerReady());
  EXPECT_TRUE(c.BecomeReady());
  EXPECT_FALSE(c.BecomeReady()) << "ready once: the world is sent once";
  EXPECT_TRUE(c.AskForPlayer());
  c.SceneChanging();
  EXPECT_EQ(c.state(), State::Loading);
  c.Close();
  EXPECT_FALSE(c.open());
  EXPECT_FALSE(c.BecomeReady());
}

TEST(HostConnection, AStalledJoinIsNamedOncePerScene) {
  struct Case {
    const char* what;
    bool ready, asked, hasPlayer, requirePlayer;
    const char* missing;
  };
  for (const Case& k : {Case{"not ready", false, false, false, true, "become ready"},
                        Case{"no player request", true, false, false, true, "put a tank in play"},
                        // An empty or refused request holds no seat: only a tank in play does.
                        Case{"asked, but no tank came of it", true, true, false, true, "put a tank in play"},
                        Case{"has a player already", true, false, true, true, nullptr},
                        Case{"no request needed", true, false, false, false, nullptr}}) {
    HostConnection c;
    c.Open(1);
    c.SceneSent(5.0);
    if (k.ready) {
      c.AnswerReady();
      c.BecomeReady();
    }
    if (k.asked) c.AskForPlayer();
    if (k.hasPlayer) c.players = {0, 7};
    EXPECT_EQ(c.StalledJoin(4.9, k.requirePlayer), nullptr) << k.what << ": before the deadline";
    const char* missing = c.StalledJoin(5.0, k.requirePlayer);
    EXPECT_STREQ(missing ? missing : "", k.missing ? k.missing : "") << k.what;
    EXPECT_EQ(c.StalledJoin(100.0, k.requirePlayer), nullptr) << k.what << ": checked once per scene";
  }
}

// A seat is kept by driving: a client that never drives the tank it was given is named once
// at the deadline; a dead tank postpones it; a new tank starts it afresh.
TEST(HostConnection, ATankNobodyDrivesGivesTheSeatBackOnce) {
  HostConnection c;
  c.Open(1);
  EXPECT_FALSE(c.IdleSeat(1000.0)) << "no tank, no drive deadline";
  c.TankPlaced(10.0, 5.0);
  EXPECT_FALSE(c.IdleSeat(9.9));
  c.PostponeDrive(15.0);  // the tank died before its first pose
  EXPECT_FALSE(c.IdleSeat(12.0));
  EXPECT_TRUE(c.IdleSeat(15.0));
  EXPECT_FALSE(c.IdleSeat(16.0)) << "named once";

  c.TankPlaced(30.0, 25.0);
  c.Drove();
  EXPECT_FALSE(c.IdleSeat(31.0)) << "a client that drove keeps its seat";
  c.PostponeDrive(50.0);
  EXPECT_FALSE(c.IdleSeat(60.0));
  c.TankPlaced(70.0, 65.0);  // its next tank (the next match) is to be driven too
  EXPECT_TRUE(c.IdleSeat(70.0));
}

TEST(HostConnection, AnIdleLinkIsDueAKeepAliveAfterTheInterval) {
  HostConnection c;
  c.Open(1);
  EXPECT_FALSE(c.KeepAliveDue(0.2, 0.25));
  EXPECT_TRUE(c.KeepAliveDue(0.25, 0.25));
  EXPECT_FALSE(c.KeepAliveDue(0.4, 0.25));
  const uint8_t message[] = {17};
  c.unreliable.Append(message);
  EXPECT_FALSE(c.KeepAliveDue(0.6, 0.25)) << "the tick's own datagram keeps the link alive";
  c.unreliable.Clear();
  EXPECT_FALSE(c.KeepAliveDue(0.8, 0.25));
  EXPECT_TRUE(c.KeepAliveDue(0.85, 0.25));
  EXPECT_FALSE(c.KeepAliveDue(10.0, 0.0)) << "0: no keep-alives";
}

}  // namespace
}  // namespace platform
