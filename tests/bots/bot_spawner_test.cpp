// The bot spawner: bots only in an offline match, the first one second after the start, then
// one every quarter second, each to the team with the fewest tanks at that moment.
#include <gtest/gtest.h>

#include "tests/bots/bots_fixture.h"

namespace tanks::testing {
namespace {

TEST(BotSpawner, AddsBotsOnlyWhenTheStoredModeIsOffline) {
  struct Case {
    std::optional<int32_t> stored;
    bool bots;
  };
  // A missing mode is written as Offline by the menu before the match starts.
  for (const Case& c : {Case{std::nullopt, true}, Case{0, false}, Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "missing");
    OfflineField field(c.stored);
    field.HostWithStoredMode();
    auto* spawner = field.world.FindComponent<BotSpawner>(/*includeInactive=*/true);
    ASSERT_NE(spawner, nullptr);
    ASSERT_GT(spawner->maxBots, 0);
    field.Run(4.0);
    EXPECT_EQ(field.Bots().size(), c.bots ? static_cast<size_t>(spawner->maxBots) : 0u);
  }
}

TEST(BotSpawner, AddsOneBotEveryQuarterSecondToTheEmptiestTeam) {
  OfflineField field;
  field.StartOffline(5);
  const double start = field.world.time();
  ASSERT_EQ(field.gm()->localPlayer->teamIndex, 0);
  std::vector<double> added;
  std::vector<int> teams;
  while (field.world.time() - start < 3.0) {
    field.world.RunFrame(OfflineField::kFrame);
    const std::vector<PlayerBot*> bots = field.Bots();
    for (size_t i = added.size(); i < bots.size(); ++i) {
      added.push_back(field.world.time() - start);
      teams.push_back(bots[i]->teamIndex);
    }
  }
  ASSERT_EQ(added.size(), 5u);
  for (size_t i = 0; i < added.size(); ++i) {
    // The spawner starts on the first frame of the battlefield: allow two frames of lag.
    EXPECT_NEAR(added[i], 1.0 + 0.25 * static_cast<double>(i), 2.5 * OfflineField::kFrame) << i;
  }
  EXPECT_EQ(teams, (std::vector<int>{1, 0, 1, 0, 1}));
  EXPECT_EQ(field.gm()->size[0], 3);
  EXPECT_EQ(field.gm()->size[1], 3);
}

TEST(BotSpawner, OfflineMatchLeavesThePlayersStoredModeAlone) {
  OfflineField field(/*storedMode=*/0);
  field.StartOffline(2);
  field.Run(2.0);
  EXPECT_EQ(field.Bots().size(), 2u);
  EXPECT_EQ(field.prefs.GetInt("QX_networkMode"), 2);  // seen as offline for this run...
  field.prefs.ClearOverrides();
  EXPECT_EQ(field.prefs.GetInt("QX_networkMode"), 0);  // ...while the stored choice stays
  EXPECT_FALSE(field.prefs.IsDirty());
}

}  // namespace
}  // namespace tanks::testing
