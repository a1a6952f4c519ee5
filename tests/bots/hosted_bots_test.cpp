// Bots of a match hosted for others (a dedicated server): the operator's --bots alone decides
// them, whatever network mode the server's data folder stored; they fill the match up to that
// many tanks and make room as players join, keeping the teams even.
#include <gtest/gtest.h>

#include "bots/hosted_bots.h"
#include "bots/player_bot.h"
#include "platform/preferences.h"
#include "tests/bots/bots_fixture.h"
#include "tests/match/enet_match.h"

namespace tanks::testing {
namespace {

class HostedBotsMatch : public EnetMatch {
 protected:
  // A dedicated server whose data folder is fresh: its stored network mode is Offline, as
  // the menu writes it on a first run.
  void StartServer(int32_t tanks) {
    content = ShippedContent();
    scene = "TDM_Canyon";
    prefs.SetInt("QX_networkMode", 2);
    host = std::make_unique<Device>(content, "Server", 0, scene);
    host->world.ClaimInstance(&prefs, platform::InstancePolicy::FirstWins);
    hosted.tanks = tanks;
    host->world.ClaimInstance(&hosted, platform::InstancePolicy::FirstWins);
    ASSERT_TRUE(host->manager->StartServer());
    ASSERT_TRUE(Pump([&] { return host->gm() != nullptr; }));
  }
  // Tanks and bots still in the match on `d` (switched off while dead included).
  static size_t Tanks(Device& d) {
    std::vector<Player*> all;
    d.world.FindComponents(all, /*includeInactive=*/true);
    return all.size();
  }
  static size_t Bots(Device& d) {
    std::vector<PlayerBot*> all;
    d.world.FindComponents(all, /*includeInactive=*/true);
    return all.size();
  }
  std::vector<int32_t> Sizes() { return {host->gm()->size[0], host->gm()->size[1]}; }
  // Runs until every device has `tanks` tanks and the host `bots` bots, then a second more
  // (so that a bot too many would have come by then).
  void Settle(size_t tanks, size_t bots) {
    EXPECT_TRUE(Pump([&] {
      if (Bots(*host) != bots) return false;
      for (Device* d : All()) {
        if (Tanks(*d) != tanks) return false;
      }
      return true;
    })) << "host: " << Tanks(*host) << " tanks, " << Bots(*host) << " bots";
    PumpFrames(60);
    EXPECT_EQ(Tanks(*host), tanks);
    EXPECT_EQ(Bots(*host), bots);
  }

  ScratchFolder folder;
  platform::PreferenceStore prefs{folder.path() / "preferences.json"};
  HostedBots hosted;
};

TEST_F(HostedBotsMatch, BotsFillUpToTheOperatorsNumberAndLeaveAsPlayersJoin) {
  StartServer(4);
  Settle(4, 4);
  EXPECT_EQ(Sizes(), (std::vector<int32_t>{2, 2}));

  AddClient("Ann", 1);
  Settle(4, 3);
  AddClient("Bob", 0);
  Settle(4, 2);
  EXPECT_EQ(Sizes(), (std::vector<int32_t>{2, 2})) << "each team: one player and one bot";
  for (Device* d : All()) {
    EXPECT_NE(d->Tank("Ann"), nullptr);
    EXPECT_NE(d->Tank("Bob"), nullptr);
  }
  EXPECT_NE(Client("Ann").Tank("Bob")->teamIndex, Client("Ann").Tank("Ann")->teamIndex);

  // A player who leaves gets a bot back in his place.
  Leave("Bob");
  Settle(4, 3);
  EXPECT_EQ(Sizes(), (std::vector<int32_t>{2, 2}));
}

TEST_F(HostedBotsMatch, ServerWithoutBotsHostsNoBotsWhateverItsDataFolderStored) {
  StartServer(0);
  PumpFrames(60 * 3);  // past the second the spawner waits and a few bots' intervals
  EXPECT_EQ(Bots(*host), 0u);
  AddClient("Ann", 1);
  Settle(1, 0);
  EXPECT_EQ(Sizes()[0] + Sizes()[1], 1);
}

}  // namespace
}  // namespace tanks::testing
