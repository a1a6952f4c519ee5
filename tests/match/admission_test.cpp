// Admission over ENet: only the player slot the game uses makes a tank, and the team sizes always equal the tanks on each team, whatever a client sends.
#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

using namespace platform;

// The tanks of each team on the host.
std::vector<int32_t> TanksPerTeam(Device& host) {
  std::vector<int32_t> counts(host.gm()->teams.size(), 0);
  std::vector<Player*> all;
  host.world.FindComponents(all, /*includeInactive=*/true);
  for (Player* p : all) {
    if (p->netId() != 0) ++counts.at(static_cast<size_t>(p->teamIndex));
  }
  return counts;
}

std::vector<int32_t> Sizes(Device& d) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < d.gm()->size.size(); ++i) out.push_back(d.gm()->size[i]);
  return out;
}

// An add-player request as a client can put it on the wire, with any slot number.
void RequestPlayer(Device& client, uint8_t slot, int16_t templateId) {
  const auto join = JoinMessage{templateId, client.name()}.Encode();
  NetWriter& w = client.net().BeginMessage(kMsgAddPlayer);
  w.WriteU8(slot);
  w.WritePacked(static_cast<uint32_t>(join.size()));
  w.WriteBytes(join);
  client.net().SendToServer(NetChannel::Reliable);
}

TEST_F(EnetMatch, OnlySlotZeroAndTankTemplatesAreAdmittedAndSizesFollowTheTanks) {
  StartMatch(/*hostPlays=*/true, {{"Ann", 1}});
  Device& ann = Client("Ann");
  ASSERT_EQ(Sizes(*host), TanksPerTeam(*host));

  struct Case {
    uint8_t slot;
    int16_t templateId;
    const char* what;
  };
  const Case cases[] = {
      {1, 0, "a second slot"},   {7, 2, "the last slot the layer has"}, {8, 0, "past the layer's slots"},
      {255, 1, "slot 255"},      {0, 0, "slot 0 again while its tank lives"},
  };
  // Twice each: ten refusals stay within the fault window's allowance (one more cuts Ann off).
  for (const Case& c : cases) {
    for (int i = 0; i < 2; ++i) RequestPlayer(ann, c.slot, c.templateId);
    PumpFrames(20);
    EXPECT_EQ(Sizes(*host), TanksPerTeam(*host)) << c.what;
    EXPECT_EQ(Sizes(*host), (std::vector<int32_t>{1, 1})) << c.what;
    EXPECT_EQ(host->net().OwnedObjects(ann.net().clientConnection()).size(), 1u) << c.what;
  }

  // Leaving gives back exactly the tank that was admitted.
  ann.manager->StopClient();
  ASSERT_TRUE(Pump([&] { return host->Tank("Ann") == nullptr; }));
  EXPECT_EQ(Sizes(*host), TanksPerTeam(*host));
  EXPECT_EQ(Sizes(*host), (std::vector<int32_t>{1, 0}));
}

}  // namespace
}  // namespace tanks::testing
