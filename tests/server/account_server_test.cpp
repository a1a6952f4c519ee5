// The game's remote account services against a real tanks-server on 127.0.0.1: sign-in kept
// across runs, database calls completing on the main-thread queue, and a listener that
// reconnects by itself after the server went away and came back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "account/cloud_paths.h"
#include "account/reward_outbox.h"
#include "platform/account_server.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "server_process.h"

namespace {

using namespace servertest;

TEST(AccountServer, SignsInKeepsTheAccountAndFollowsValuesAcrossAServerRestart) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> settings = {{"storage", "sqlite:" + dir.path() + "/players.db"}};
  auto server = std::make_unique<ServerProcess>(dir.path(), settings);
  int port = server->port();
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::string credentials = dir.path() + "/device/account.json";
  platform::MainThreadQueue queue;

  std::string userId;
  {
    auto services = platform::ConnectAccountServer(url, credentials, "Ann", queue);
    ASSERT_TRUE(PumpUntil(queue, [&] { return services.auth->currentUser().has_value(); }));
    userId = services.auth->currentUser()->userId;
    EXPECT_EQ(services.auth->currentUser()->displayName, "Ann");

    std::vector<platform::DataResult> battles;
    services.database->Listen("players/" + userId + "/battle/amount",
                              [&](const platform::DataResult& r) { battles.push_back(r); });
    ASSERT_TRUE(PumpUntil(queue, [&] { return battles.size() == 1; }));
    EXPECT_EQ(battles[0].snapshot.AsInt32(), 1);

    // Play spends the battle in one step and gets the match token; the reward redeems it once.
    std::optional<platform::DataResult> spent, reward, again, wrong;
    services.database->Increment("players/" + userId + "/battle/amount", -1,
                                 [&](const platform::DataResult& r) { spent = r; });
    ASSERT_TRUE(PumpUntil(queue, [&] { return spent && battles.size() == 2; }));
    ASSERT_FALSE(spent->faulted) << spent->error;
    ASSERT_FALSE(spent->token.empty());
    EXPECT_EQ(battles[1].snapshot.AsInt32(), 0);
    const std::string gold = "players/" + userId + "/wallets/gold/amount";
    services.database->Increment(gold, 15, [&](const platform::DataResult& r) { reward = r; }, spent->token);
    services.database->Increment(gold, 15, [&](const platform::DataResult& r) { again = r; }, spent->token);
    services.database->Write(gold, std::int64_t{999}, [&](const platform::DataResult& r) { wrong = r; });
    ASSERT_TRUE(PumpUntil(queue, [&] { return reward && again && wrong; }));
    EXPECT_FALSE(reward->faulted) << reward->error;
    EXPECT_EQ(reward->snapshot.AsInt32(), 15);
    EXPECT_TRUE(again->replayed) << "a resent reward counts once";
    EXPECT_FALSE(again->faulted) << again->error;
    EXPECT_TRUE(wrong->faulted);  // a balance is never overwritten
    EXPECT_FALSE(wrong->unreachable) << "a refusal is the server's answer, not worth sending again";

    // The server goes away and comes back on the same port and storage; the listener
    // reconnects and sees the change made while it was away: the recharge, which the server
    // grants on its own clock.
    server->Kill9();
    std::optional<platform::DataResult> lost;
    services.database->Operate("players/" + userId + "/battle/amount", "recharge",
                               [&](const platform::DataResult& r) { lost = r; });
    ASSERT_TRUE(PumpUntil(queue, [&] { return lost.has_value(); }));
    EXPECT_TRUE(lost->faulted);
    EXPECT_TRUE(lost->unreachable);
    settings.emplace_back("port", std::to_string(port));
    server = std::make_unique<ServerProcess>(dir.path(), settings);
    std::optional<platform::DataResult> written, early;
    services.database->Operate("players/" + userId + "/battle/amount", "recharge",
                               [&](const platform::DataResult& r) { written = r; });
    ASSERT_TRUE(PumpUntil(queue, [&] { return written && !battles.empty() && battles.back().snapshot.AsInt32() == 10; }));
    EXPECT_FALSE(written->faulted) << written->error;
    services.database->Operate("players/" + userId + "/battle/amount", "recharge",
                               [&](const platform::DataResult& r) { early = r; });
    ASSERT_TRUE(PumpUntil(queue, [&] { return early.has_value(); }));
    EXPECT_TRUE(early->faulted);
    EXPECT_GT(early->retryAfterSeconds, 3500) << "the time left until the next recharge";
  }

  // A later run signs in to the same account with the kept credentials.
  auto again = platform::ConnectAccountServer(url, credentials, "Ann", queue);
  ASSERT_TRUE(PumpUntil(queue, [&] { return again.auth->currentUser().has_value(); }));
  EXPECT_EQ(again.auth->currentUser()->userId, userId);
  std::optional<platform::DataResult> gold;
  again.database->Read("players/" + userId + "/wallets/gold/amount", [&](const platform::DataResult& r) { gold = r; });
  ASSERT_TRUE(PumpUntil(queue, [&] { return gold.has_value(); }));
  EXPECT_EQ(gold->snapshot.AsInt32(), 15);

  // Another player's values stay out of reach.
  std::optional<platform::DataResult> foreign;
  again.database->Read("players/someone-else/wallets/gold/amount", [&](const platform::DataResult& r) { foreign = r; });
  ASSERT_TRUE(PumpUntil(queue, [&] { return foreign.has_value(); }));
  EXPECT_TRUE(foreign->faulted);
  again.database.reset();
}

// The account server is down when the game starts: the device keeps trying, says so, and is
// signed in as soon as the server answers, in the same run.
TEST(AccountServer, TheDeviceSignsInAsSoonAsTheServerAnswers) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> settings = {{"storage", "sqlite:" + dir.path() + "/players.db"}};
  auto server = std::make_unique<ServerProcess>(dir.path(), settings);
  const int port = server->port();
  server->Kill9();
  platform::MainThreadQueue queue;
  auto services = platform::ConnectAccountServer("http://127.0.0.1:" + std::to_string(port),
                                                 dir.path() + "/device/account.json", "Ann", queue);
  int changes = 0;
  services.auth->stateChanged().Add([&] { ++changes; });
  for (int i = 0; i < 150; ++i) {  // a second and a half of failed attempts
    queue.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(services.auth->currentUser());
  EXPECT_TRUE(services.auth->signingIn());
  settings.emplace_back("port", std::to_string(port));
  server = std::make_unique<ServerProcess>(dir.path(), settings);
  ASSERT_TRUE(PumpUntil(queue, [&] { return services.auth->currentUser().has_value(); }));
  EXPECT_FALSE(services.auth->signingIn());
  EXPECT_EQ(changes, 1);
  // Signed in for real: its values are there.
  std::optional<platform::DataResult> battles;
  services.database->Read(tanks::BattlePath(services.auth->currentUser()->userId),
                          [&](const platform::DataResult& r) { battles = r; });
  ASSERT_TRUE(PumpUntil(queue, [&] { return battles.has_value(); }));
  EXPECT_EQ(battles->snapshot.AsInt32(), 1) << battles->error;
  services.database.reset();
}

// One run of the game's account side: preferences, the account services and the reward
// outbox in a World, as the program has them.
struct DeviceRun {
  DeviceRun(const std::string& url, const std::string& folder) : prefs(folder + "/preferences.json") {
    services = platform::ConnectAccountServer(url, folder + "/account.json", "Ann", world.mainThread());
    world.ClaimInstance(&prefs, platform::InstancePolicy::FirstWins);
    world.ClaimInstance(services.auth.get(), platform::InstancePolicy::FirstWins);
    world.ClaimInstance(services.database.get(), platform::InstancePolicy::FirstWins);
    outbox = &tanks::RewardOutbox::Of(world);
  }
  // Frames at a tenth of a second, in real time, until `done` holds (at most 15 s).
  template <typename F>
  bool RunUntil(F done) {
    for (int i = 0; i < 150; ++i) {
      world.Step(0.1);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  platform::DataResult Call(const std::function<void(platform::DataHandler)>& call) {
    std::optional<platform::DataResult> r;
    call([&](const platform::DataResult& answer) { r = answer; });
    EXPECT_TRUE(RunUntil([&] { return r.has_value(); }));
    return r.value_or(platform::DataResult{});
  }
  std::string UserId() const { return services.auth->currentUser() ? services.auth->currentUser()->userId : ""; }

  platform::World world;
  platform::PreferenceStore prefs;
  platform::AccountServer services;
  tanks::RewardOutbox* outbox = nullptr;
};

// A reward this device earned stays on it until the server has it: one sent while the server
// is down is kept and goes out once the server is back, and one whose answer never came
// (committed, but the run ended first) is sent again at the next start and counts once.
TEST(AccountServer, ARewardStaysOnTheDeviceUntilTheServerHasIt) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> settings = {{"storage", "sqlite:" + dir.path() + "/players.db"}};
  auto server = std::make_unique<ServerProcess>(dir.path(), settings);
  const int port = server->port();
  settings.emplace_back("port", std::to_string(port));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  const std::string device = dir.path() + "/device";
  std::string userId;
  {
    DeviceRun run(url, device);
    ASSERT_TRUE(run.RunUntil([&] { return !run.UserId().empty(); }));
    userId = run.UserId();
    auto* db = run.services.database.get();
    platform::DataResult spent = run.Call([&](auto done) { db->Increment(tanks::BattlePath(userId), -1, done); });
    ASSERT_FALSE(spent.token.empty()) << spent.error;

    server->Kill9();
    platform::LogCapture log;
    run.outbox->Add({userId, spent.token, 35});
    EXPECT_NE(run.prefs.GetString(tanks::RewardOutbox::kPendingKey).find(spent.token), std::string::npos)
        << "kept on the device before it is sent";
    ASSERT_TRUE(run.RunUntil([&] { return log.Contains(platform::LogLevel::Warning, "kept on this device"); }));
    EXPECT_EQ(run.outbox->pending().size(), 1u);

    server = std::make_unique<ServerProcess>(dir.path(), settings);
    ASSERT_TRUE(run.RunUntil([&] { return run.outbox->pending().empty(); })) << "sent again once the server is back";
    EXPECT_TRUE(log.Contains(platform::LogLevel::Info, "The gold reward of 35 is stored"));
    EXPECT_EQ(run.prefs.GetString(tanks::RewardOutbox::kPendingKey), "");

    // A second match whose reward reached the server while the run ended before the answer.
    ASSERT_FALSE(run.Call([&](auto done) { db->Operate(tanks::BattlePath(userId), "recharge", done); }).faulted);
    platform::DataResult second = run.Call([&](auto done) { db->Increment(tanks::BattlePath(userId), -1, done); });
    platform::DataResult stored =
        run.Call([&](auto done) { db->Increment(tanks::GoldPath(userId), 20, done, second.token); });
    ASSERT_EQ(stored.snapshot.AsInt32(), 55) << stored.error;
    run.prefs.SetString(tanks::RewardOutbox::kPendingKey, userId + " " + second.token + " 20\n");
    run.prefs.Flush();
  }
  DeviceRun next(url, device);
  EXPECT_EQ(next.outbox->pending().size(), 1u) << "the next start finds the reward";
  platform::LogCapture log;
  ASSERT_TRUE(next.RunUntil([&] { return next.outbox->pending().empty(); }));
  EXPECT_TRUE(log.Contains(platform::LogLevel::Info, "The gold reward of 20 was stored already"));
  EXPECT_FALSE(log.Contains(platform::LogLevel::Error, "gold reward"));
  platform::DataResult gold =
      next.Call([&](auto done) { next.services.database->Read(tanks::GoldPath(userId), done); });
  EXPECT_EQ(gold.snapshot.AsInt32(), 55) << "each reward counted once";
}

}  // namespace
