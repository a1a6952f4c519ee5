// The daily reward calendar over simulated days.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/ui.h"
#include "rewards/daily_rewards.h"
#include "rewards/daily_rewards_interface.h"
#include "rewards/integration_rewards.h"
#include "rewards/register_components.h"
#include "rewards_fixture.h"

using namespace rewards_test;

// Runs the daily reward calendar on simulated clocks, from the choice of the day through claiming
// to the screen. Earlier claims are set up as the stored LastReward and LastRewardTime. The
// calendar is built on an inactive object so that its fields are filled in before activation, and
// the tests then wait for isInitialized. After that availableReward holds the day that may be
// claimed, ClaimPrize writes the stored values back, and the interface draws its entries from the
// same calendar.
TEST(DailyRewards, CalendarOverSimulatedDays) {
  ScopedTimeZone tz("UTC0");
  const DateTime day0 = Utc(2026, 1, 5, 12, 0);
  struct Case {
    const char* what;
    int lastDay;        // stored LastReward; 0 with no claim time
    double hoursSince;  // since the stored claim (negative: the clock went back)
    // The day that may be claimed, counted from 1; 0 means none yet.
    int available;
    // lastReward after the check. It falls to 0 when the row starts over: day 3 after 25 hours
    // offers day 4 and keeps 3, while after 49 hours it offers day 1 and drops to 0.
    int lastAfter;
    bool stored = true;  // a claim time is stored
  } cases[] = {
      {"no claim yet", 0, 0, 1, 0, false},
      {"day 3, an hour later", 3, 1, 0, 3},
      {"day 3, 23.9 hours later", 3, 23.9, 0, 3},
      {"day 3, 25 hours later", 3, 25, 4, 3},
      {"day 3, 49 hours later", 3, 49, 1, 0},
      {"last day, 30 hours later", 7, 30, 1, 0},
      // A world clock behind the stored claim opens nothing, however far back it went.
      {"day 3, clock 25 hours back", 3, -25, 0, 3},
      {"day 3, clock 49 hours back", 3, -49, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RewardsWorld w;
    if (c.stored) {
      w.prefs.SetString("LastRewardTime", Format(day0, "O"));
      w.prefs.SetInt("LastReward", c.lastDay);
    }
    // With useCloudClock off the calendar goes by this device time, so moving it simulates the
    // days without a server.
    w.deviceNow = day0 + TimeSpan::FromHours(c.hoursSince);
    platform::Object* o = w.world.CreateObject("Calendar");
    o->SetActive(false);
    auto* calendar = o->AddComponent<DailyRewards>();
    calendar->useCloudClock = false;
    // Seven entries make day 7 the last one, so the case with lastDay 7 goes back to day 1 after
    // 30 hours instead of offering a day 8.
    calendar->rewards = std::vector<Reward>(7, Reward{"Gold", 10});
    o->SetActive(true);
    ASSERT_TRUE(w.RunUntil([&] { return calendar->isInitialized; }));
    EXPECT_EQ(calendar->availableReward, c.available);
    EXPECT_EQ(calendar->lastReward, c.lastAfter);
  }
}

TEST(DailyRewards, ClaimingStoresTheDayAndASecondClaimIsRefused) {
  ScopedTimeZone tz("EST5");
  RewardsWorld w;
  w.server.AnswerTime(Utc(2026, 1, 5, 12, 0), -300);
  w.prefs.SetInt(kMyRewardKey, 1);
  platform::Object* o = w.world.CreateObject("Calendar");
  o->SetActive(false);
  auto* calendar = o->AddComponent<DailyRewards>();
  // A nonzero id is appended to the stored keys, as in LastReward_2, which keeps several calendars
  // apart in the same preferences.
  calendar->instanceId = 2;
  calendar->cloudClockList = {CloudClock{"local", w.server.Url()}};
  calendar->rewards = {{"Gold", 10}, {"Battles", 0}};
  o->SetActive(true);
  int claimed = 0;
  calendar->onClaimPrize.Add([&](int day) { claimed = day; });
  ASSERT_TRUE(w.RunUntil([&] { return calendar->isInitialized; }));
  ASSERT_EQ(calendar->availableReward, 1);

  calendar->ClaimPrize();
  EXPECT_EQ(claimed, 1);
  EXPECT_EQ(w.prefs.GetInt("LastReward_2"), 1);
  // The served 12:00 UTC is stored in the device's zone, EST5, and so reads 07:00 with the offset
  // -05:00.
  EXPECT_EQ(w.prefs.GetString("LastRewardTime_2"), "2026-01-05T07:00:00.0000000-05:00");
  EXPECT_EQ(w.prefs.GetInt("DebugTime_2"), 0);
  EXPECT_FALSE(w.prefs.HasKey("LastReward")) << "instance 0's keys are its own";
  EXPECT_EQ(calendar->availableReward, 0);

  platform::LogCapture log;
  // Cleared so that a callback from the refused claim would show; the 1 left by the first claim
  // would hide it.
  claimed = 0;
  calendar->ClaimPrize();
  EXPECT_TRUE(log.Contains(platform::LogLevel::Error, "Error! The player is trying to claim the same reward twice."));
  EXPECT_EQ(claimed, 0);
  EXPECT_EQ(w.prefs.GetInt("LastReward_2"), 1);
  EXPECT_EQ(w.prefs.GetString("LastRewardTime_2"), "2026-01-05T07:00:00.0000000-05:00");

  // Next day on the debug clock: day 2, whose reward has no amount.
  calendar->debugTime = TimeSpan::FromHours(24);
  // Works out the available day again with the debug offset: 24 hours after day 1 was claimed, day
  // 2 of the two entries opens.
  calendar->CheckRewards();
  EXPECT_EQ(calendar->availableReward, 2);
  calendar->Reset();
  EXPECT_FALSE(w.prefs.HasKey("LastReward_2") || w.prefs.HasKey("LastRewardTime_2") || w.prefs.HasKey("DebugTime_2"));
}

TEST(DailyRewards, ScreenMarksTheDaysAndScrollsToTheLastEntry) {
  ScopedTimeZone tz("UTC0");
  // Both registrations come before the template is added, because its JSON names component types
  // from each of them.
  platform::RegisterUiModelComponents();
  tanks::RegisterRewardsComponents();
  auto content = std::make_shared<platform::Content>();
  // The text and icon fields name child objects of the entry, while "." stands for the entry
  // itself, whose own Image serves as the background.
  ASSERT_TRUE(content->AddTemplateJson(R"({"name": "DayEntry",
    "components": [{"type": "DailyRewardUI", "textDay": "Day", "textReward": "Reward", "imageRewardBackground": ".",
                    "imageReward": "Icon"}, {"type": "Image"}],
    "children": [{"name": "Day", "components": [{"type": "Text"}]},
                 {"name": "Reward", "components": [{"type": "Text"}]},
                 {"name": "Icon", "components": [{"type": "Image"}]}]})"));
  RewardsWorld w(content);
  const DateTime claimed = Utc(2026, 1, 5, 12, 0);
  w.prefs.SetString("LastRewardTime", Format(claimed, "O"));
  // Day 7 of seven was claimed two hours ago, so every entry shows as claimed and nothing can be
  // claimed yet.
  w.prefs.SetInt("LastReward", 7);
  w.deviceNow = claimed + TimeSpan::FromHours(2);

  platform::Object* o = w.world.CreateObject("Calendar");
  o->SetActive(false);
  auto* calendar = o->AddComponent<DailyRewards>();
  calendar->useCloudClock = false;
  calendar->rewards = std::vector<Reward>(7, Reward{"Gold", 10});
  // An amount of 0 leaves the number out: this entry reads "Tank", where the others read "10
  // Gold".
  calendar->rewards[6] = Reward{"Tank", 0};
  auto* ui = o->AddComponent<DailyRewardsInterface>();
  ui->canvas = w.world.CreateObject("Canvas", o)->AddComponent<platform::Window>();
  ui->dailyRewardTemplate = content->FindTemplate("DayEntry");
  ui->dailyRewardsGroup = w.world.CreateObject("Days", &ui->canvas->object());
  ui->textTimeDue = w.world.CreateObject("Due", &ui->canvas->object())->AddComponent<platform::Text>();
  ui->buttonClaim = w.world.CreateObject("Claim", &ui->canvas->object())->AddComponent<platform::Button>();
  ui->buttonClose = w.world.CreateObject("Close", &ui->canvas->object())->AddComponent<platform::Button>();
  o->AddComponent<IntegrationDailyRewards>();
  o->SetActive(true);
  ASSERT_TRUE(w.RunUntil([&] { return calendar->isInitialized; }));
  // Gives the interface a frame to draw the calendar that has just become ready, before its
  // entries are checked.
  w.Frame();

  ASSERT_EQ(ui->dailyRewardsUI.size(), 7u);
  EXPECT_EQ(ui->dailyRewardsUI[0]->textDay->text, "Day 1");
  EXPECT_EQ(ui->dailyRewardsUI[0]->textReward->text, "10 Gold");
  EXPECT_EQ(ui->dailyRewardsUI[6]->textReward->text, "Tank");
  for (DailyRewardUI* day : ui->dailyRewardsUI) EXPECT_EQ(day->state, DailyRewardState::CLAIMED) << day->day;
  // The last claimed day, 7, has index 6 in a row of 7 entries, which gives 6/7.
  EXPECT_FLOAT_EQ(ui->verticalScroll, 6.f / 7.f);
  EXPECT_TRUE(ui->canvas->visible()) << "keepOpen";
  EXPECT_FALSE(ui->buttonClaim->object().activeSelf());
  EXPECT_TRUE(ui->buttonClose->object().activeSelf());
  // Two of the 24 hours are gone, which leaves 22:00:00; the little time that passes while the
  // frames run brings the whole seconds down to 21:59:59.
  EXPECT_EQ(ui->textTimeDue->text, "Come back in 21:59:59 for your next reward");

  // A day and a bit later the row starts again at day 1.
  w.deviceNow = claimed + TimeSpan::FromHours(30);
  // Pausing and resuming stands for a player who comes back to the game later. The calendar has to
  // take up the moved clock here, so that UpdateUI draws the new row.
  w.world.SetApplicationPaused(true);
  w.world.SetApplicationPaused(false);
  ui->UpdateUI();
  EXPECT_EQ(ui->dailyRewardsUI[0]->state, DailyRewardState::UNCLAIMED_AVAILABLE);
  EXPECT_EQ(ui->dailyRewardsUI[1]->state, DailyRewardState::UNCLAIMED_UNAVAILABLE);
  EXPECT_EQ(ui->textTimeDue->text, "You can claim your reward!");
  EXPECT_TRUE(ui->buttonClaim->object().activeSelf());
  ui->buttonClaim->Click();
  EXPECT_EQ(w.prefs.GetInt("LastReward"), 1);
  // Nothing was stored under this key before, so the 10 is the whole amount of day 1.
  EXPECT_EQ(w.prefs.GetInt(kMyRewardKey), 10);
  // UpdateUI is not called after the click, so the claim itself has to bring the entry up to date.
  EXPECT_EQ(ui->dailyRewardsUI[0]->state, DailyRewardState::CLAIMED);
}
