// The local match flow against the embedded player database: the gold balance heard during
// the match, the reward added to the stored balance at game over (also when no balance had
// arrived yet), database errors keeping the balance, and advertisement results at a death.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/auth.h"
#include "platform/database.h"
#include "tests/match/match_fixture.h"

namespace tanks::testing {
namespace {

using namespace platform;

struct FlowWorld {
  FlowWorld() : folder(std::filesystem::temp_directory_path() / ("match_flow_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder);
    auth = MakeLocalAuth("device-1", "Ann");
    gold = tanks::GoldPath(auth->currentUser()->userId);
  }
  ~FlowWorld() {
    if (db) db->WaitIdle();  // nothing more is posted to the match world's queue
    match.reset();
    db.reset();
    std::filesystem::remove_all(folder);
  }
  // The database and sign-in exist before the battlefield loads, as in the program; the
  // battlefield's first frame has not run yet.
  // `hostPlays`: a player's device (false: a dedicated server, which plays for nobody).
  void Start(bool hostPlays = true) {
    match = std::make_unique<MatchWorld>(
        MatchContent(),
        [this](World& w) {
          db = OpenSqliteDatabase(folder / "players.sqlite", w.mainThread());
          w.ClaimInstance(db.get(), InstancePolicy::FirstWins);
          w.ClaimInstance(auth.get(), InstancePolicy::FirstWins);
        },
        hostPlays);
  }
  // Start, with `balance` stored and already heard by the match's game manager.
  GameManager* StartWithBalance(std::int64_t balance, bool hostPlays = true) {
    Start(hostPlays);
    Store(balance);
    Settle(3);
    return match->gm;
  }
  void Settle(int frames = 2) {
    for (int i = 0; i < frames; ++i) {
      db->WaitIdle();
      match->world.Step(1.0 / 60.0);
    }
  }
  void Store(std::variant<std::int64_t, std::string> value) {
    db->Write(gold, std::move(value));
    db->WaitIdle();
  }
  std::string Stored() {
    std::string text = "?";
    db->Read(gold, [&](const DataResult& r) { text = r.snapshot.Text(); });
    Settle();
    return text;
  }

  std::filesystem::path folder;
  std::unique_ptr<Database> db;
  std::unique_ptr<AuthService> auth;
  std::string gold;
  std::unique_ptr<MatchWorld> match;
};

TEST(MatchFlow, TheRewardIsAddedToTheStoredBalance) {
  struct Case {
    std::vector<int32_t> scores;
    int32_t stored, reward, after;
  };
  const Case cases[] = {
      {{7, 30}, 240, 35, 275},   // the first team's score pays, whoever won
      {{27, 3}, 0, 100, 100},    // capped at 20 points
      {{21, 0}, 5, 100, 105},
      {{0, 10}, 9, 0, 9},
  };
  for (const Case& c : cases) {
    FlowWorld f;
    GameManager* gm = f.StartWithBalance(c.stored);
    ASSERT_TRUE(gm->signedInUser);
    EXPECT_EQ(gm->theGold, c.stored) << "the balance is heard during the match";
    for (size_t i = 0; i < c.scores.size(); ++i) gm->score.Set(i, c.scores[i]);
    gm->DisplayGameOver(1);
    EXPECT_EQ(gm->lastReward(), c.reward);
    EXPECT_EQ(f.Stored(), std::to_string(c.after));
    EXPECT_EQ(gm->theGold, c.after) << "the listener hears the new balance";
  }
}

// The reward counts at most 20 of the first team's points, but the match keeps its real
// score: a RED win above 20 stays over, and a second game-over call pays nothing more.
TEST(MatchFlow, AMatchEndsOnceWithItsScoreAndPaysOnce) {
  FlowWorld f;
  GameManager* gm = f.StartWithBalance(40);
  gm->maxScore = 30;
  gm->score.Set(0, 33);
  gm->score.Set(1, 27);
  gm->DisplayGameOver(0);
  EXPECT_EQ(gm->lastReward(), 100);
  EXPECT_EQ(gm->score.items(), (std::vector<int32_t>{33, 27})) << "the board keeps the score played";
  EXPECT_TRUE(gm->IsGameOver());
  gm->DisplayGameOver(1);
  f.match->world.Step(6.0, 1.0 / 60.0);
  EXPECT_EQ(f.Stored(), "140") << "paid once";
  EXPECT_TRUE(gm->IsGameOver()) << "over for good";
  EXPECT_EQ(gm->lastReward(), 100);
}

TEST(MatchFlow, ADedicatedServerPlaysForNobodyAndWritesNoReward) {
  FlowWorld f;
  GameManager* gm = f.StartWithBalance(40, /*hostPlays=*/false);
  ASSERT_TRUE(gm->signedInUser) << "the server's device has an account of its own";
  gm->score.Set(0, 7);
  gm->DisplayGameOver(0);
  f.match->world.Step(1.0, 1.0 / 60.0);
  EXPECT_EQ(f.Stored(), "40") << "no gold for a device without a player";
}

TEST(MatchFlow, AMatchEndingBeforeTheBalanceArrivedLosesNothing) {
  FlowWorld f;
  f.Start();
  f.Store(std::int64_t{240});
  f.match->world.Step(1.0 / 60.0);  // signed in, the balance asked for but not heard yet
  GameManager* gm = f.match->gm;
  ASSERT_TRUE(gm->signedInUser);
  ASSERT_EQ(gm->theGold, 0);
  gm->score.Set(0, 7);
  gm->DisplayGameOver(0);
  EXPECT_EQ(f.Stored(), "275");
}

TEST(MatchFlow, AnUnreadableBalanceKeepsTheLastOne) {
  FlowWorld f;
  GameManager* gm = f.StartWithBalance(50);
  f.Store(std::string("lots"));
  f.Settle();
  EXPECT_EQ(gm->theGold, 50);
  LogCapture log;
  DataResult refused;
  refused.completed = refused.faulted = true;
  refused.error = "permission denied";
  gm->HandleValueChanged(refused);
  EXPECT_EQ(gm->theGold, 50);
  EXPECT_TRUE(log.Contains(LogLevel::Error, "permission denied"));
}

TEST(MatchFlow, AdvertisementResultsAtADeath) {
  FlowWorld f;
  f.Start();
  f.Settle();
  GameManager* gm = f.match->gm;
  gm->HandleAdResult(AdResult::Skipped);
  EXPECT_EQ(gm->respawnCountdownLeft(), 0.0) << "a skipped advertisement takes the countdown's place";
  gm->HandleAdResult(AdResult::Failed);
  f.Settle(1);
  EXPECT_GT(gm->respawnCountdownLeft(), 0.0) << "a failed one goes on with the countdown";
}

}  // namespace
}  // namespace tanks::testing
