// The real program on the embedded default: a battle is spent through the menu's Play, the
// world-time server moves on, and the headless recharge commands show and claim.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <regex>
#include <string>

#include "rewards/timed_rewards.h"
#include "rewards_fixture.h"

using namespace rewards_test;

namespace {

struct GameRun {
  int status = -1;
  std::string output;
};

GameRun RunGame(const std::string& args) {
  GameRun run;
  std::string command = std::string(TANKS_HEADLESS) + " --unpaced " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The battle count in the program's player database (it is not running now).
int StoredBattles(const fs::path& dataHome, const std::string& userId) {
  platform::MainThreadQueue queue;
  auto db = platform::OpenSqliteDatabase(dataHome / "tanks" / "players.sqlite", queue);
  if (!db) return -1;
  int battles = -1;
  db->Read(tanks::BattlePath(userId), [&](const platform::DataResult& r) { battles = r.snapshot.AsInt32().value_or(-1); });
  db->WaitIdle();
  queue.Drain();
  return battles;
}

}  // namespace

TEST(HeadlessRecharge, SpentBattlesComeBackAnHourAfterTheLastRecharge) {
  TimeServer server;
  TempFolder data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  setenv("TANKS_TIME_SOURCES", server.Url().c_str(), 1);
  setenv("TANKS_CONTENT", TANKS_CONTENT_DIR, 1);
  const DateTime t0 = Utc(2026, 1, 5, 12, 0);

  // A new account may claim at once: 10 battles, and the claim time is stored.
  server.AnswerTime(t0, -300);
  GameRun first = RunGame("--recharge-claim");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_NE(first.output.find("Recharge claimed: the menu shows 10 BATTLES."), std::string::npos) << first.output;

  // Nine battles played elsewhere; the last one is spent through the menu's Play.
  GameRun status = RunGame("--recharge");
  // About an hour left, give or take the device second added at each start.
  ASSERT_TRUE(std::regex_search(status.output, std::regex(R"(Recharge: (00:5\d|01:00):\d\d left\.)"))) << status.output;
  const std::string prefix = "Signed in ";
  size_t at = status.output.find(prefix);
  ASSERT_NE(at, std::string::npos);
  std::string userId = status.output.substr(at + prefix.size(), status.output.find('\n', at) - at - prefix.size());
  {
    platform::MainThreadQueue queue;
    auto db = platform::OpenSqliteDatabase(data.path() / "tanks" / "players.sqlite", queue);
    ASSERT_TRUE(db);
    db->Write(tanks::BattlePath(userId), std::int64_t{1});
    db->WaitIdle();
  }
  // A fixed seed and a frame bound: an idle tank against one bot is a match whose length
  // depends on the draw, and a run must end whatever it draws.
  GameRun play = RunGame("--menu-play --bots 1 --max-score 1 --seed 1 --frames 100000");
  ASSERT_EQ(play.status, 0) << play.output;
  EXPECT_EQ(StoredBattles(data.path(), userId), 0) << play.output;

  // Half an hour on: still closed, the count stays 0.
  server.AnswerTime(t0 + TimeSpan::FromSeconds(1800), -300);
  GameRun early = RunGame("--recharge-claim");
  EXPECT_EQ(early.status, 2) << early.output;
  EXPECT_TRUE(std::regex_search(early.output, std::regex(R"(Recharge: 00:(2\d|30):\d\d left\.)"))) << early.output;
  EXPECT_EQ(StoredBattles(data.path(), userId), 0);

  // An hour on (and a minute, for the device's second of the minute added to the world
  // time at each start): the claim sets 10 and the menu shows it.
  server.AnswerTime(t0 + TimeSpan::FromSeconds(3660), -300);
  GameRun claim = RunGame("--recharge-claim");
  ASSERT_EQ(claim.status, 0) << claim.output;
  EXPECT_NE(claim.output.find("Recharge claimed: the menu shows 10 BATTLES."), std::string::npos) << claim.output;
  EXPECT_EQ(StoredBattles(data.path(), userId), 10);
}
