// A client's way back to its match after a lost host, without a world: the order in which
// it tries hosts, the claim it makes at each, and that every way out leaves nothing behind.
#include <gtest/gtest.h>

#include "platform/networking/host_link.h"

namespace platform {
namespace {

const NetAddress kLost{0x7F000001u, 7000};
const NetAddress kElected{0x7F000002u, 7001};

TEST(HostLink, TriesTheElectedHostFirstThenTakesTurnsWithTheLostOne) {
  HostLink link;
  link.lastHost = kLost;
  link.Begin(/*previous=*/3, /*key=*/99, /*tryLostHost=*/true, /*now=*/10.0, /*deadline=*/40.0);
  EXPECT_EQ(link.phase(), HostLink::Phase::Trying);
  EXPECT_EQ(link.claimConnection, 3u);
  EXPECT_EQ(link.claimKey, 99u);
  EXPECT_DOUBLE_EQ(link.deadline(), 40.0);
  EXPECT_TRUE(link.targets(kLost)) << "a broken link may be this device's own fault";

  link.ClearClaim();  // sent with a Ready
  link.PutFirst(kElected, 10.0);
  link.PutFirst(kElected, 10.0);  // named again: still once
  link.ArmClaim();
  EXPECT_EQ(link.claimConnection, 3u) << "each attempt claims again";
  EXPECT_TRUE(link.firstRound()) << "the attempt at the elected host is its first";
  EXPECT_EQ(link.NextTarget(), kLost) << "the elected host was tried at once; the lost one is next";
  EXPECT_TRUE(link.firstRound()) << "and that is the lost host's first attempt";
  EXPECT_EQ(link.NextTarget(), kElected);
  EXPECT_FALSE(link.firstRound()) << "the second round waits longer for an answer";
  EXPECT_EQ(link.NextTarget(), kLost);
}

// The elected host may have gone with the lost one: once it has not taken this device in for
// a while, it is dropped from the targets (once), so the next election's host goes first.
TEST(HostLink, AnElectedHostThatNeverAnswersIsDroppedOnce) {
  const NetAddress next{0x7F000003u, 7001};
  HostLink link;
  link.lastHost = kLost;
  link.Begin(3, 99, /*tryLostHost=*/true, 10.0, 40.0);
  EXPECT_FALSE(link.ElectedSilent(100.0, 3.0)) << "nobody elected yet";
  link.PutFirst(kElected, 11.0);
  EXPECT_FALSE(link.ElectedSilent(13.9, 3.0));
  link.HostAnswered();
  EXPECT_FALSE(link.ElectedSilent(20.0, 3.0)) << "a host answered: its world is on its way";
  link.AttemptEnded();
  EXPECT_TRUE(link.ElectedSilent(20.0, 3.0));
  EXPECT_FALSE(link.targets(kElected));
  EXPECT_TRUE(link.targets(kLost)) << "the lost host is still tried";
  EXPECT_FALSE(link.ElectedSilent(30.0, 3.0)) << "once per election";
  link.PutFirst(next, 21.0);
  EXPECT_EQ(link.NextTarget(), kLost);
  EXPECT_EQ(link.NextTarget(), next);
  EXPECT_TRUE(link.ElectedSilent(24.0, 3.0)) << "the next one is given as long";
}

// The host whose link broke first (the origin) holds this device's objects for the window:
// from a host elected meanwhile, the device goes back to it first, claiming the connection it
// had there (and its connection at the elected host there); a later break does not replace
// it, and it is gone once its window has passed.
TEST(HostLink, TheOriginGoesFirstWithItsOwnClaimUntilItsWindowEnds) {
  HostLink link;
  link.lastHost = kLost;
  link.Begin(/*previous=*/3, 99, /*tryLostHost=*/true, 10.0, /*deadline=*/40.0);
  ASSERT_TRUE(link.origin());
  EXPECT_EQ(link.origin()->address, kLost);
  EXPECT_EQ(link.origin()->connection, 3u);
  link.PutFirst(kElected, 10.0);
  link.End();  // back in the match at the elected host, where it is connection 1
  link.lastHost = kElected;

  link.Begin(/*previous=*/1, 99, /*tryLostHost=*/true, 20.0, 50.0);  // that host broke too
  EXPECT_EQ(link.origin()->address, kLost) << "the first origin stays";
  EXPECT_EQ(link.NextTarget(), kLost);
  link.ArmClaimFor(kLost);
  EXPECT_EQ(link.claimConnection, 3u) << "at the origin, its connection there";
  EXPECT_EQ(link.NextTarget(), kElected);
  link.ArmClaimFor(kElected);
  EXPECT_EQ(link.claimConnection, 1u);

  link.End();
  link.Begin(1, 99, /*tryLostHost=*/false, 41.0, 60.0);  // a host that left, after the window
  EXPECT_FALSE(link.origin()) << "the origin holds nothing any more";
  EXPECT_FALSE(link.hasTargets());
}

TEST(HostLink, EveryWayOutEndsTheRejoin) {
  HostLink link;
  link.Begin(1, 5, /*tryLostHost=*/false, 0.0, 20.0);
  EXPECT_FALSE(link.hasTargets()) << "a host that left is not tried again";
  link.gameNotified = true;
  link.HostAnswered();
  EXPECT_TRUE(link.answered());
  link.AttemptEnded();
  EXPECT_EQ(link.phase(), HostLink::Phase::Trying) << "the host dropped the link before its world arrived";
  link.HostAnswered();
  link.End();
  EXPECT_EQ(link.phase(), HostLink::Phase::Off);
  EXPECT_FALSE(link.gameNotified);
  EXPECT_FALSE(link.hasTargets());
  link.HostAnswered();
  EXPECT_FALSE(link.answered()) << "a scene outside a rejoin is an ordinary join";
  EXPECT_EQ(link.lostConnection(), 1u) << "the lost host's credentials stay for a hand-back";
}

}  // namespace
}  // namespace platform
