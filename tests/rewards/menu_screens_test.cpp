// The recharge and calendar screens as the menu scene ships them.
#include <gtest/gtest.h>

#include "app/register_types.h"
#include "platform/audio/wav_clips.h"
#include "platform/ui.h"
#include "rewards/daily_rewards.h"
#include "rewards/daily_rewards_interface.h"
#include "rewards/timed_rewards.h"
#include "rewards/timed_rewards_interface.h"
#include "rewards_fixture.h"

using namespace rewards_test;

namespace {

// The content the game ships, with every component type known; null when it cannot be read.
std::shared_ptr<const platform::Content> ShippedContent() {
  tanks::RegisterAllComponentTypes();
  auto content = platform::Content::LoadFolder(TANKS_CONTENT_DIR);
  return content ? std::make_shared<platform::Content>(std::move(*content)) : nullptr;
}

// A world of the shipped content whose clock asks a local time server, answering
// 2026-01-05 12:00 UTC at UTC-5.
struct MenuWorld : RewardsWorld {
  explicit MenuWorld(std::shared_ptr<const platform::Content> content) : RewardsWorld(std::move(content)) {
    server.AnswerTime(Utc(2026, 1, 5, 12, 0), -300);
    CloudClockBuilder::Of(world).sourcesOverride = {CloudClock{"local", server.Url()}};
  }
};

}  // namespace

TEST(MenuScreens, MenuButtonsOpenTheScreensThatOutliveMenuReloads) {
  auto content = ShippedContent();
  ASSERT_TRUE(content);
  MenuWorld w(content);
  ASSERT_TRUE(w.world.LoadScene(0));
  TimedRewards* timer = TimedRewards::GetInstance(w.world, 0);
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(w.RunUntil([&] { return timer->timestampRead; }));
  auto* recharge = timer->object().GetComponent<TimedRewardsInterface>();
  EXPECT_FALSE(recharge->canvas->visible()) << "the menu opens it";
  EXPECT_EQ(recharge->textInfo->text, "Recharge");

  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    w.world.FindByName("RechargeButton")->GetComponent<platform::Button>()->Click();
    EXPECT_TRUE(recharge->canvas->visible());
    recharge->Close();
    w.world.FindByName("DailyButton")->GetComponent<platform::Button>()->Click();
    DailyRewards* calendar = DailyRewards::GetInstance(w.world, 0);
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(calendar->object().Find("CalendarWindow")->activeSelf());
    // The menu loaded again: its copies of the screens remove themselves.
    ASSERT_TRUE(w.world.LoadScene(0));
    w.Frame();
    EXPECT_EQ(TimedRewards::GetInstance(w.world, 0), timer);
    EXPECT_EQ(DailyRewards::GetInstance(w.world, 0), calendar);
    std::vector<TimedRewards*> timers;
    w.world.FindComponents<TimedRewards>(timers, true);
    EXPECT_EQ(timers.size(), 1u);
  }
}

// The calendar as the menu ships it: after a claim, every day still to come keeps its medal
// on its own tile colour, and claimed days show the claimed colour.
TEST(MenuScreens, CalendarDaysKeepTheirMedalsAfterAClaim) {
  auto content = ShippedContent();
  ASSERT_TRUE(content);
  MenuWorld w(content);
  ASSERT_TRUE(w.world.LoadScene(0));
  DailyRewards* calendar = DailyRewards::GetInstance(w.world, 0);
  ASSERT_NE(calendar, nullptr);
  ASSERT_TRUE(w.RunUntil([&] { return calendar->isInitialized; }));
  w.world.FindByName("DailyButton")->GetComponent<platform::Button>()->Click();
  w.Frame();
  auto* screen = calendar->object().GetComponent<tanks::DailyRewardsInterface>();
  ASSERT_NE(screen, nullptr);
  ASSERT_GE(screen->dailyRewardsUI.size(), 2u);
  ASSERT_EQ(screen->dailyRewardsUI[0]->state, tanks::DailyRewardState::UNCLAIMED_AVAILABLE);
  screen->buttonClaim->Click();
  w.Frame();
  for (const tanks::DailyRewardUI* day : screen->dailyRewardsUI) {
    SCOPED_TRACE(day->day);
    EXPECT_EQ(day->imageReward->color, day->reward.sprite) << "the medal";
    if (day->state == tanks::DailyRewardState::UNCLAIMED_UNAVAILABLE) {
      EXPECT_NE(day->imageRewardBackground->color, day->reward.sprite) << "a tile of its own, not a flat medal";
    } else {
      EXPECT_EQ(day->imageRewardBackground->color, day->colorClaim);
    }
  }
  EXPECT_EQ(screen->dailyRewardsUI[0]->state, tanks::DailyRewardState::CLAIMED);
  EXPECT_EQ(screen->dailyRewardsUI[1]->state, tanks::DailyRewardState::UNCLAIMED_UNAVAILABLE);
  ASSERT_NE(screen->textReward, nullptr);
  EXPECT_EQ(screen->textReward->text, "You got 1 Medal!") << "one medal, not one medals";
}

TEST(MenuScreens, OneOfARewardIsNamedInTheSingular) {
  struct Case {
    const char* unit;
    int32_t amount;
    const char* reads;
  };
  const Case cases[] = {{"Medals", 1, "1 Medal"}, {"Medals", 2, "2 Medals"}, {"Gold", 1, "1 Gold"}, {"s", 1, "1 s"}};
  for (const Case& c : cases) {
    tanks::Reward r;
    r.unit = c.unit;
    r.reward = c.amount;
    EXPECT_EQ(r.AmountText(), c.reads);
  }
}
