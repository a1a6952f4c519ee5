// Who gets held objects back, without a world: only the right key, only once, only in time.
#include <gtest/gtest.h>

#include "platform/networking/awaited_owners.h"

namespace platform {
namespace {

using Claim = AwaitedOwners::Claim;

// A device key that tells devices apart (0: none known).
OwnerKey Key(uint8_t n) {
  OwnerKey k{};
  k[0] = n;
  return k;
}

TEST(AwaitedOwners, OnlyTheRightDevicesKeyClaimsAGroupAndOnlyOnce) {
  AwaitedOwners awaited;
  // Taken over from a lost host; later this host's own connection 3 (the same id) lost its link.
  awaited.KeepFromLostHost(/*previousOwner=*/3, /*key=*/Key(222), 20, 40.0);
  awaited.KeepFromLostHost(kNoConnection, Key(0), 21, 40.0);  // already ownerless at the lost host
  awaited.Hold(/*conn=*/3, /*key=*/Key(111), {10, 11}, /*deadline=*/30.0);
  struct Case {
    const char* what;
    ConnectionId previous;
    uint8_t key;
    Claim want;
    std::vector<uint32_t> objects;
  };
  for (const Case& c : {Case{"another device's key", 3, 99, Claim::WrongKey, {}},
                        Case{"a connection nothing waits for", 4, 111, Claim::NothingHeld, {}},
                        Case{"objects that had no owner are refused to anyone", kNoConnection, 0, Claim::WrongKey, {}},
                        Case{"the broken link's own key", 3, 111, Claim::Granted, {10, 11}},
                        Case{"the lost host's key picks its own group", 3, 222, Claim::Granted, {20}},
                        Case{"a second claim", 3, 111, Claim::NothingHeld, {}}}) {
    AwaitedOwners::Group got;
    EXPECT_EQ(awaited.TakeClaim(c.previous, Key(c.key), got), c.want) << c.what;
    if (c.want == Claim::Granted) {
      EXPECT_EQ(got.objects, c.objects) << c.what;
    }
  }
  ASSERT_EQ(awaited.groups().size(), 1u);
  EXPECT_TRUE(awaited.groups()[0].fromLostHost);
}

TEST(AwaitedOwners, GroupsLeaveAtTheirDeadlineInTurn) {
  AwaitedOwners awaited;
  awaited.Hold(1, Key(1), {5, 6}, 10.0);
  awaited.Hold(2, Key(2), {7}, 20.0);
  awaited.KeepFromLostHost(3, Key(3), 8, 10.0);
  awaited.KeepFromLostHost(3, Key(3), 9, 99.0);  // joins its owner's group and its deadline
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

// Seats held for broken links count against the caps; the oldest give way first, and only
// those of the address asked about; objects kept from a lost host never do (their owners are
// the match's own players coming back).
TEST(AwaitedOwners, HeldSeatsOverACapGiveWayOldestFirst) {
  constexpr uint32_t kHome = 0x0A000001, kOther = 0x0A000002;
  AwaitedOwners awaited;
  awaited.KeepFromLostHost(1, Key(11), 100, 99.0);
  awaited.Hold(2, Key(22), {200}, 99.0, kHome);
  awaited.Hold(3, Key(33), {300}, 99.0, kOther);
  awaited.Hold(4, Key(44), {400}, 99.0, kHome);
  struct Case {
    const char* what;
    int open, cap;
    uint32_t ipv4;
    std::vector<ConnectionId> gone;
  };
  for (const Case& k : {Case{"room left for the address", 0, 2, kHome, {}},
                        Case{"the address is over its cap by one", 2, 3, kHome, {2}},
                        Case{"the match is full: the oldest held anywhere", 3, 4, 0, {3}},
                        Case{"only the lost host's objects are left", 9, 4, 0, {4}},
                        Case{"they never give way", 9, 4, 0, {}}}) {
    std::vector<ConnectionId> gone;
    for (const AwaitedOwners::Group& g : awaited.TakeOverCap(k.open, k.cap, k.ipv4)) gone.push_back(g.previousConnection);
    EXPECT_EQ(gone, k.gone) << k.what;
  }
  ASSERT_EQ(awaited.groups().size(), 1u);
  EXPECT_TRUE(awaited.groups()[0].fromLostHost);
}

}  // namespace
}  // namespace platform
