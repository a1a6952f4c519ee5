// Who gets held objects back, without a world: only the right key, only once, only in time.
#include <gtest/gtest.h>

#include "platform/networking/awaited_owners.h"

namespace platform {
namespace {

using Claim = AwaitedOwners::Claim;

TEST(AwaitedOwners, OnlyTheProofOfTheRightKeyClaimsAGroupAndOnlyOnce) {
  AwaitedOwners awaited;
  // Taken over from a lost host; later this host's own connection 3 (the same id) lost its link.
  awaited.KeepFromLostHost(/*previousOwner=*/3, /*proof=*/222, 20, 40.0);
  awaited.KeepFromLostHost(kNoConnection, 0, 21, 40.0);  // already ownerless at the lost host
  awaited.Hold(/*conn=*/3, /*proof=*/111, {10, 11}, /*deadline=*/30.0);
  struct Case {
    const char* what;
    ConnectionId previous;
    uint64_t proof;
    Claim want;
    std::vector<uint32_t> objects;
  };
  for (const Case& c : {Case{"a wrong key", 3, 999, Claim::WrongKey, {}},
                        Case{"a connection nothing waits for", 4, 111, Claim::NothingHeld, {}},
                        Case{"objects that had no owner are refused to anyone", kNoConnection, 0, Claim::WrongKey, {}},
                        Case{"the broken link's own key", 3, 111, Claim::Granted, {10, 11}},
                        Case{"the lost host's key picks its own group", 3, 222, Claim::Granted, {20}},
                        Case{"a second claim", 3, 111, Claim::NothingHeld, {}}}) {
    AwaitedOwners::Group got;
    EXPECT_EQ(awaited.TakeClaim(c.previous, c.proof, got), c.want) << c.what;
    if (c.want == Claim::Granted) {
      EXPECT_EQ(got.objects, c.objects) << c.what;
    }
  }
  ASSERT_EQ(awaited.groups().size(), 1u);
  EXPECT_TRUE(awaited.groups()[0].fromLostHost);
}

TEST(AwaitedOwners, GroupsLeaveAtTheirDeadlineInTurn) {
  AwaitedOwners awaited;
  awaited.Hold(1, 1, {5, 6}, 10.0);
  awaited.Hold(2, 2, {7}, 20.0);
  awaited.KeepFromLostHost(3, 3, 8, 10.0);
  awaited.KeepFromLostHost(3, 3, 9, 99.0);  // joins its owner's group and its deadline
  awaited.Forget(6);                        // left the match meanwhile
  EXPECT_FALSE(awaited.TakeExpired(9.9).has_value());
  auto first = awaited.TakeExpired(10.0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->objects, (std::vector<uint32_t>{5}));
  auto second = awaited.TakeExpired(10.0);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->objects, (std::vector<uint32_t>{8, 9}));
  EXPECT_FALSE(awaited.TakeExpired(10.0).has_value());
  EXPECT_EQ(awaited.groups().size(), 1u);
}

}  // namespace
}  // namespace platform
