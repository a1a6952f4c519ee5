// The battle recharge: timer, screen and reward total against a local time server and the
// embedded player database.
#include <gtest/gtest.h>

#include <regex>

#include "platform/audio.h"
#include "platform/log.h"
#include "platform/ui.h"
#include "rewards/integration_rewards.h"
#include "rewards/register_components.h"
#include "rewards/timed_rewards.h"
#include "rewards/timed_rewards_interface.h"
#include "rewards_fixture.h"

using namespace rewards_test;
using platform::Button;
using platform::Text;
using platform::Window;

namespace {

// Plain pointers into objects owned by the World, handed around by value. They hold only while the
// World lives and the root is not destroyed, so a test that expects removal must keep object ids
// instead.
struct RechargeScreen {
  platform::Object* root = nullptr;
  TimedRewards* timer = nullptr;
  TimedRewardsInterface* ui = nullptr;
  Window* canvas = nullptr;
  Button* claim = nullptr;
  Text* info = nullptr;
  Window* panelReward = nullptr;
  Text* rewardText = nullptr;
  Window* available = nullptr;
  Button* closeAvailable = nullptr;
};

// Each widget gets an object of its own under `parent`. The component is returned rather than the
// object, so callers nest further widgets through its object().
template <class W>
W* Widget(platform::World& world, platform::Object* parent, const char* name) {
  return world.CreateObject(name, parent)->AddComponent<W>();
}

// The recharge timer and its screen, asking `sources` for the world time.
RechargeScreen MakeScreen(RewardsWorld& w, std::vector<CloudClock> sources, std::vector<Reward> rewards = {{"Battles", 0}},
                          const platform::Template* entry = nullptr) {
  RechargeScreen s;
  s.root = w.world.CreateObject("Recharge");
  // The root stays inactive while the components are added and their fields filled in. Activating
  // it last means the timer and the screen become active with their sources, rewards and widgets
  // already in place.
  s.root->SetActive(false);
  s.canvas = Widget<Window>(w.world, s.root, "Canvas");
  s.claim = Widget<Button>(w.world, &s.canvas->object(), "Claim");
  s.info = Widget<Text>(w.world, &s.canvas->object(), "Info");
  s.panelReward = Widget<Window>(w.world, &s.canvas->object(), "RewardPanel");
  s.rewardText = Widget<Text>(w.world, &s.panelReward->object(), "RewardText");
  s.available = Widget<Window>(w.world, &s.canvas->object(), "Available");
  s.closeAvailable = Widget<Button>(w.world, &s.available->object(), "CloseAvailable");
  // Hidden from the start, so a visible panel later can only mean that a claim was granted.
  s.panelReward->Hide();
  s.timer = s.root->AddComponent<TimedRewards>();
  s.timer->cloudClockList = std::move(sources);
  s.timer->rewards = std::move(rewards);
  s.ui = s.root->AddComponent<TimedRewardsInterface>();
  s.ui->canvas = s.canvas;
  s.ui->buttonClaim = s.claim;
  s.ui->textInfo = s.info;
  s.ui->panelReward = s.panelReward;
  s.ui->textReward = s.rewardText;
  s.ui->panelAvailableRewards = s.available;
  s.ui->buttonCloseAvailable = s.closeAvailable;
  // Null in the tests with a single reward. The list test passes a template, from which one entry
  // per reward is made.
  s.ui->rewardTemplate = entry;
  s.ui->rewardsGroup = &s.available->object();
  s.root->SetActive(true);
  return s;
}

// Ends a wait on success and on failure alike, so a test with a dead clock reaches its assertions
// without using up all its frames. It does not cover the signed-out state, which has a flag of its
// own.
bool Ready(const RechargeScreen& s) { return s.timer->timestampRead || s.timer->isErrorConnect; }

}  // namespace

// The claim time stored in the player database against the world time now: both sides of
// UTC, an offset that is not a whole hour, a text written in one offset and read in another,
// a daylight-saving change between the claim and the check, and the exact boundary.
TEST(TimedRewards, ClaimOpensExactlyWhenTheIntervalHasPassedOnTheWorldClock) {
  // The offsets decide the result, not the wall times. 17:45 at +05:45 is 12:00 UTC, so at 12:30
  // UTC half an hour (1800 s) is left. In spring, 01:30-05:00 is 06:30 UTC and 03:30-04:00 is
  // 07:30 UTC: one hour, though the wall clocks differ by two. In autumn both texts read 01:30,
  // yet they are 05:30 and 06:30 UTC, again one hour.
  struct Case {
    const char* what;
    const char* zone;          // the device's time zone
    // Seven fractional digits, the form a claim stores, while the served texts carry six. An empty
    // text means no recharge yet and leaves the claim open.
    std::string stored;        // battle/timestamp
    std::string served;        // the world time the server answers
    bool open;
    double leftSeconds;        // timer once loaded, when closed
  } cases[] = {
      {"never recharged", "UTC0", "", ServiceText(Utc(2026, 1, 5, 12, 0), -300), true, 0},
      {"exactly an hour", "UTC0", "2026-01-05T07:00:00.0000000-05:00", ServiceText(Utc(2026, 1, 5, 13, 0), -300), true, 0},
      {"a tenth of a second short", "UTC0", "2026-01-05T07:00:00.0000000-05:00",
       ServiceText(Utc(2026, 1, 5, 12, 59, 59.9), -300), false, 0.1},
      {"written at +05:45, served at -09:30", "UTC0", "2026-01-05T17:45:00.0000000+05:45",
       ServiceText(Utc(2026, 1, 5, 12, 30), -570), false, 1800},
      {"written at -03:30 by a device elsewhere", "IST-5:30", "2026-01-05T08:30:00.0000000-03:30",
       ServiceText(Utc(2026, 1, 5, 13, 0), 330), true, 0},
      {"an hour across the spring change", "EST5EDT,M3.2.0,M11.1.0", "2026-03-08T01:30:00.0000000-05:00",
       "2026-03-08T03:30:00.000000-04:00", true, 0},
      {"59 minutes across the spring change", "EST5EDT,M3.2.0,M11.1.0", "2026-03-08T01:31:00.0000000-05:00",
       "2026-03-08T03:30:00.000000-04:00", false, 60},
      {"an hour across the autumn change", "EST5EDT,M3.2.0,M11.1.0", "2026-11-01T01:30:00.0000000-04:00",
       "2026-11-01T01:30:00.000000-05:00", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the world so that it is destroyed after it: the zone stays in force through
    // the whole teardown.
    ScopedTimeZone tz(c.zone);
    RewardsWorld w;
    // Written before the screen exists, because the timer loads this value as it starts. Write
    // returns only once the database is idle and its callbacks have run.
    w.Write(tanks::BattleTimePath(w.UserId()), c.stored);
    // The handler runs on the server's thread and reads `c` by reference. That holds because `w`
    // is destroyed, and the thread joined, at the end of each pass, before `c` moves on.
    w.server.Respond([&](const std::string&) { return TimeServer::Answer{200, ServiceJson(c.served)}; });
    RechargeScreen s = MakeScreen(w, {CloudClock{"local", w.server.Url()}});
    ASSERT_TRUE(w.RunUntil([&] { return Ready(s); }));
    // The text is copied to the preferences unchanged, offset included, and an empty one stays
    // empty.
    EXPECT_EQ(w.prefs.GetString("TimedRewardsTime"), c.stored);
    EXPECT_EQ(s.timer->canClaim, c.open);
    EXPECT_EQ(s.claim->interactable, c.open);
    EXPECT_TRUE(s.canvas->visible());
    if (c.open) {
      EXPECT_EQ(s.info->text, "Recharge");
    } else {
      // The tolerance allows for about three frames of 1/60 s that may have run since loading, yet
      // stays below the 0.1 s of the closest case, so a timer at zero would still fail there.
      EXPECT_NEAR(s.timer->timer.TotalSeconds(), c.leftSeconds, 0.05);
    }
  }
}

TEST(TimedRewards, CountdownRunsOnFrameTimeAndOpensTheClaim) {
  ScopedTimeZone tz("UTC0");
  RewardsWorld w;
  // Half an hour before the served time, so 1800 s of the hour remain.
  w.Write(tanks::BattleTimePath(w.UserId()), "2026-01-05T11:30:00.0000000+00:00");
  w.server.AnswerTime(Utc(2026, 1, 5, 12, 0), 0);
  RechargeScreen s = MakeScreen(w, {CloudClock{"local", w.server.Url()}});
  ASSERT_TRUE(w.RunUntil([&] { return Ready(s); }));
  // One frame takes the countdown just below 30 minutes, and the text drops fractions of a second,
  // hence 00:29:59.
  w.Frame();
  EXPECT_EQ(s.info->text, "00:29:59");
  EXPECT_FALSE(s.claim->interactable);
  // A resume reads `now` again from the world clock (here moved on while away) but does not
  // recompute the countdown from the stored time.
  double before = s.timer->timer.TotalSeconds();
  w.world.SetApplicationPaused(true);
  // A reference to the builder's own date, so the assignment below moves the world clock itself
  // and not a copy.
  DateTime& worldClock = CloudClockBuilder::Of(w.world).cloudClockDate;
  worldClock = worldClock + TimeSpan::FromSeconds(90);
  EXPECT_NE(s.timer->now.ticks, worldClock.ticks) << "a pause alone reads nothing";
  w.world.SetApplicationPaused(false);
  // Exact equality is right here: no frame has run since `before` was taken, so any difference
  // would come from the resume.
  EXPECT_EQ(s.timer->timer.TotalSeconds(), before);
  EXPECT_EQ(s.timer->now.ticks, worldClock.ticks);
  // 1800 s at 60 frames a second is 108000 frames, plus ten to absorb rounding. The 90 s jump does
  // not shorten the wait, because the countdown ignores it.
  ASSERT_TRUE(w.RunUntil([&] { return s.timer->canClaim; }, 1800 * 60 + 10));
  EXPECT_EQ(s.info->text, "Recharge");
  EXPECT_TRUE(s.claim->interactable);
  // The world clock moved on with the frames: about half an hour past the fetched time, plus
  // the 90 s it moved while paused.
  EXPECT_NEAR((CloudClockBuilder::Of(w.world).cloudClockDate - Utc(2026, 1, 5, 12, 0)).TotalSeconds(), 1890, 0.1);
}

// A claim sets the battle count to 10 whatever it was, stores the claim time in the round-trip
// form, shows the reward message and plays the recharge sound.
TEST(TimedRewards, ClaimSetsTenBattlesAndRestartsTheHour) {
  // POSIX rules count offsets west of UTC as positive, so this zone is +05:30. The server answers
  // at -05:00, which lets the stamp check below show that the device's offset is the one written.
  ScopedTimeZone tz("IST-5:30");
  platform::RegisterAudioClip("recharge", 1.5f);
  // The reward's amount only picks the message and feeds the running total: 0 gives the recharge
  // text, 5 names the amount. The battle count ends at 10 in both rows.
  struct Case {
    int battles;
    Reward reward;
    const char* message;
  } cases[] = {
      {3, {"Battles", 0}, "Battles Recharged!"},
      {0, {"Battles", 5}, "You got 5 Battles!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.battles);
    RewardsWorld w;
    w.Write(tanks::BattlePath(w.UserId()), std::int64_t{c.battles});
    w.Write(tanks::BattleTimePath(w.UserId()), "");
    // A balance the claim must leave alone, checked again after the click.
    w.Write("players/" + w.UserId() + "/wallets/gold/amount", std::int64_t{40});
    // Starting from 2 tells adding from overwriting: the rows must end at 2 + 0 = 2 and 2 + 5 = 7.
    w.prefs.SetInt(kMyRewardKey, 2);
    w.server.AnswerTime(Utc(2026, 1, 5, 12, 0), -300);
    platform::Object* total = w.world.CreateObject("RewardTotal");
    RechargeScreen s = MakeScreen(w, {CloudClock{"local", w.server.Url()}}, {c.reward});
    total->AddComponent<IntegrationTimedRewards>();
    ASSERT_TRUE(w.RunUntil([&] { return Ready(s); }));
    ASSERT_TRUE(s.claim->interactable);

    s.claim->Click();
    w.Frame();
    EXPECT_EQ(w.Read(tanks::BattlePath(w.UserId())).AsInt32(), 10);
    EXPECT_EQ(w.Read("players/" + w.UserId() + "/wallets/gold/amount").AsInt32(), 40);
    std::string stamp = w.Read(tanks::BattleTimePath(w.UserId())).Text();
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}\+05:30)"))) << stamp;
    // Compared in whole seconds, since the world clock has advanced by the few frames run before
    // the click. 12:00 UTC is stored as 17:30 at +05:30, and parsing must lead back to the same
    // instant.
    EXPECT_EQ(ParseExact(stamp, "O")->ticks / TimeSpan::kTicksPerSecond, Utc(2026, 1, 5, 12, 0).ticks / TimeSpan::kTicksPerSecond);
    EXPECT_TRUE(s.panelReward->visible());
    EXPECT_EQ(s.rewardText->text, c.message);
    EXPECT_EQ(s.info->text, "00:59:59");
    EXPECT_FALSE(s.timer->canClaim);
    EXPECT_EQ(w.prefs.GetString("TimedRewardsTime"), "") << "the local copy waits for the next start";
    EXPECT_EQ(w.prefs.GetInt(kMyRewardKey), 2 + c.reward.reward);
    platform::Object* sound = w.world.FindByName("RechargeSound");
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(sound->GetComponent<platform::SoundSource>()->isPlaying());

    // A second claim within the hour changes nothing.
    w.Write(tanks::BattlePath(w.UserId()), std::int64_t{4});
    // Called on the screen directly, because the button is disabled by now. This checks that the
    // claim itself is refused, and the count of 4 would show a second grant as 10.
    s.ui->ClaimReward(0);
    w.Frame();
    EXPECT_EQ(w.Read(tanks::BattlePath(w.UserId())).AsInt32(), 4);
    EXPECT_EQ(w.Read(tanks::BattleTimePath(w.UserId())).Text(), stamp);
  }
}

// An account server's database: it runs the recharge itself, on its clock, as scripted here.
struct ServerRecharge final : platform::Database {
  // Keeps references only, so the wrapped database and the queue must outlive this object.
  ServerRecharge(platform::Database& db, platform::MainThreadQueue& queue) : inner(db), mainThread(queue) {}
  void Read(std::string_view path, platform::DataHandler done) override { inner.Read(path, std::move(done)); }
  // The path is noted before forwarding, so the test can tell whether the screen wrote anything
  // itself.
  void Write(std::string_view path, std::variant<std::int64_t, std::string> value, platform::DataHandler done) override {
    writes.emplace_back(path);
    inner.Write(path, std::move(value), std::move(done));
  }
  void Increment(std::string_view path, std::int64_t delta, platform::DataHandler done, std::string token) override {
    inner.Increment(path, delta, std::move(done), std::move(token));
  }
  bool Offers(std::string_view operation) const override { return operation == "recharge"; }
  // A refusal is a completed call that is also faulted and carries the seconds to wait. A grant
  // carries the new count as its snapshot.
  void Operate(std::string_view path, std::string_view operation, platform::DataHandler done) override {
    operations.emplace_back(std::string(operation) + " " + std::string(path));
    platform::DataResult r;
    r.completed = true;
    if (secondsLeft > 0) {
      r.faulted = true;
      r.error = "HTTP 409: the next recharge opens in " + std::to_string(secondsLeft) + " s";
      r.retryAfterSeconds = secondsLeft;
    } else {
      // Goes to the inner database directly, so the server's own write does not appear in
      // `writes`.
      inner.Write(path, std::int64_t{10});
      r.snapshot = {true, std::int64_t{10}};
    }
    // The answer is queued, not given inside the call, so the caller has returned before `done`
    // runs. Both are captured by copy because the locals are gone by then.
    mainThread.Post([done, r] { done(r); });
  }
  platform::ListenerId Listen(std::string_view path, platform::DataHandler handler) override {
    return inner.Listen(path, std::move(handler));
  }
  void StopListening(platform::ListenerId id) override { inner.StopListening(id); }
  void WaitIdle() override { inner.WaitIdle(); }

  platform::Database& inner;
  platform::MainThreadQueue& mainThread;
  // Zero grants the recharge; a positive value refuses it and is the wait reported.
  int secondsLeft = 0;
  std::vector<std::string> writes, operations;
};

// With an account server the claim is the server's operation: the screen asks it, writes
// neither the count nor the time itself, and a refusal restarts the countdown from the time
// the server names (a device whose world clock runs ahead cannot open a claim early).
TEST(TimedRewards, WithAnAccountServerTheServerGrantsTheClaim) {
  platform::RegisterAudioClip("recharge", 1.5f);
  for (int secondsLeft : {0, 1200}) {
    SCOPED_TRACE(secondsLeft);
    RewardsWorld w;
    // The setup goes through the plain database before the swap, so it leaves no trace in the
    // recorded writes.
    w.Write(tanks::BattlePath(w.UserId()), std::int64_t{2});
    w.Write(tanks::BattleTimePath(w.UserId()), "");
    ServerRecharge server(*w.db, w.world.mainThread());
    server.secondsLeft = secondsLeft;
    // Under FirstWins the earlier claim would stand, so the plain database has to give up its
    // place first. The cast below registers the replacement under the same base type.
    w.world.ReleaseInstance(w.db.get());
    w.world.ClaimInstance(static_cast<platform::Database*>(&server), platform::InstancePolicy::FirstWins);
    w.server.AnswerTime(Utc(2026, 1, 5, 12, 0), 0);
    RechargeScreen s = MakeScreen(w, {CloudClock{"local", w.server.Url()}});
    ASSERT_TRUE(w.RunUntil([&] { return Ready(s); }));
    ASSERT_TRUE(s.claim->interactable);
    s.claim->Click();
    w.Frame();
    w.Frame();
    EXPECT_EQ(server.operations, std::vector<std::string>{"recharge " + tanks::BattlePath(w.UserId())});
    EXPECT_TRUE(server.writes.empty()) << "the device writes neither the count nor the time";
    EXPECT_FALSE(s.timer->canClaim);
    if (secondsLeft == 0) {
      EXPECT_EQ(w.Read(tanks::BattlePath(w.UserId())).AsInt32(), 10);
      EXPECT_TRUE(s.panelReward->visible());
    } else {
      EXPECT_EQ(w.Read(tanks::BattlePath(w.UserId())).AsInt32(), 2);
      EXPECT_FALSE(s.panelReward->visible());
      // 1200 s is 20 minutes, and the first frame takes it to 00:19:59. Only hours and minutes are
      // compared, so the exact number of frames does not matter.
      EXPECT_EQ(s.info->text.substr(0, 5), "00:19") << s.info->text;
      EXPECT_FALSE(s.claim->interactable);
    }
  }
}

TEST(TimedRewards, WithoutTheWorldClockTheScreenSaysSoAndNothingCanBeClaimed) {
  RewardsWorld w;
  w.Write(tanks::BattlePath(w.UserId()), std::int64_t{0});
  // An empty time would open the claim if the clock answered, so the refusal below can only come
  // from the missing world time.
  w.Write(tanks::BattleTimePath(w.UserId()), "");
  // Status 200 with a body that is no time answer: success at the HTTP level must not count as a
  // reading. Both sources get it, so there is none to fall back on.
  w.server.Respond([](const std::string&) { return TimeServer::Answer{200, "<html>captive portal</html>"}; });
  RechargeScreen s = MakeScreen(w, {CloudClock{"a", w.server.Url("/a")}, CloudClock{"b", w.server.Url("/b")}});
  ASSERT_TRUE(w.RunUntil([&] { return Ready(s); }));
  EXPECT_TRUE(s.timer->isErrorConnect);
  EXPECT_EQ(s.info->text, "The world clock cannot be reached.");
  EXPECT_FALSE(s.claim->interactable);
  s.ui->ClaimReward(0);
  w.Frame();
  EXPECT_EQ(w.Read(tanks::BattlePath(w.UserId())).AsInt32(), 0);
  EXPECT_EQ(w.Read(tanks::BattleTimePath(w.UserId())).Text(), "");
}

// Signed out, the clock answers but the last recharge belongs to an account: the screen says
// that signing in is missing, and goes on once an account signs in.
TEST(TimedRewards, SignedOutTheScreenSaysSigningInIsMissing) {
  RewardsWorld w;
  // Has to come before SignOut, because UserId() reads the current user and needs one to be signed
  // in.
  w.Write(tanks::BattleTimePath(w.UserId()), "");
  w.server.AnswerTime(Utc(2026, 1, 5, 12, 0), 0);
  w.auth->SignOut();
  RechargeScreen s = MakeScreen(w, {CloudClock{"local", w.server.Url()}});
  // Waits on its own flag, since Ready() looks for a loaded timestamp or a clock error and neither
  // is expected here.
  ASSERT_TRUE(w.RunUntil([&] { return s.timer->signInNeeded; }));
  w.Frame();
  EXPECT_EQ(s.info->text, "Sign in to recharge your battles.");
  EXPECT_FALSE(s.claim->interactable);
  EXPECT_FALSE(s.timer->isErrorConnect) << "the clock answered";
}

TEST(TimedRewards, SeveralRewardsAreChosenFromAList) {
  // The template names its components by type, so the types are registered before any entry is
  // built from it.
  platform::RegisterUiModelComponents();
  tanks::RegisterRewardsComponents();
  auto content = std::make_shared<platform::Content>();
  // "Amount" and "Unit" refer to the child objects, while "." refers to the entry itself, which
  // carries the Button.
  ASSERT_TRUE(content->AddTemplateJson(R"({"name": "RewardEntry",
    "components": [{"type": "TimedRewardUI", "textReward": "Amount", "textUnit": "Unit", "button": "."},
                   {"type": "Button"}],
    "children": [{"name": "Amount", "components": [{"type": "Text"}]},
                 {"name": "Unit", "components": [{"type": "Text"}]}]})"));
  RewardsWorld w(content);
  w.Write(tanks::BattleTimePath(w.UserId()), "");
  w.server.AnswerTime(Utc(2026, 1, 5, 12, 0), 0);
  RechargeScreen s = MakeScreen(w, {CloudClock{"local", w.server.Url()}}, {{"Battles", 0}, {"Gold", 7}},
                                content->FindTemplate("RewardEntry"));
  ASSERT_TRUE(w.RunUntil([&] { return Ready(s); }));
  ASSERT_EQ(s.ui->rewardsUI.size(), 2u);
  EXPECT_EQ(s.ui->rewardsUI[1]->textReward->text, "7");
  EXPECT_EQ(s.ui->rewardsUI[1]->textUnit->text, "Gold");
  // A reward of 0 shows no number at all rather than "0".
  EXPECT_EQ(s.ui->rewardsUI[0]->textReward->text, "");

  // With more than one reward this click only opens the list. The claim button is off while the
  // list is open and comes back when it closes.
  s.claim->Click();
  EXPECT_TRUE(s.available->visible());
  EXPECT_FALSE(s.claim->interactable);
  s.closeAvailable->Click();
  EXPECT_FALSE(s.available->visible());
  EXPECT_TRUE(s.claim->interactable);
  EXPECT_TRUE(s.timer->canClaim) << "closing the list claims nothing";

  // -1 is no valid index, so a missing event cannot pass for a claim of the first reward.
  int claimed = -1;
  s.timer->onClaimPrize.Add([&](int index) { claimed = index; });
  s.claim->Click();
  s.ui->rewardsUI[1]->button->Click();
  EXPECT_EQ(claimed, 1);
  EXPECT_EQ(s.rewardText->text, "You got 7 Gold!");
  EXPECT_FALSE(s.available->visible());
}

TEST(TimedRewards, ACopyOfARunningTimerRemovesItself) {
  RewardsWorld w;
  w.server.AnswerTime(Utc(2026, 1, 5, 12, 0), 0);
  RechargeScreen first = MakeScreen(w, {CloudClock{"local", w.server.Url()}});
  platform::ObjectId firstId = first.root->id();
  RechargeScreen copy = MakeScreen(w, {CloudClock{"local", w.server.Url()}});
  // Taken before the frame that removes the copy: afterwards `copy.root` must not be touched,
  // while looking up an id simply finds nothing.
  platform::ObjectId copyId = copy.root->id();
  w.Frame();
  EXPECT_NE(w.world.Find(firstId), nullptr);
  EXPECT_EQ(w.world.Find(copyId), nullptr);
  EXPECT_EQ(TimedRewards::GetInstance(w.world, 0), first.timer);
  EXPECT_TRUE(first.root->survivesSceneLoads());
}

// Fractions are cut, not rounded: 3599.98 s stays at 00:59:59. The day part appears from 86400 s
// on, padded to two digits and with "days" even for one.
TEST(TimedRewards, RemainingTimeText) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {3599.98, "00:59:59"},
      {59.5, "00:00:59"},
      {86399, "23:59:59"},
      {86400 + 2 * 3600 + 3 * 60 + 4, "01 days 02:03:04"},
      {12 * 86400 + 5, "12 days 00:00:05"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimedRewards::FormatRemaining(TimeSpan::FromSeconds(c.seconds)), c.text) << c.seconds;
}
