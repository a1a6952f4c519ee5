// The game's remote account services against a real tanks-server on 127.0.0.1: sign-in kept
// across runs, database calls completing on the main-thread queue, and a listener that
// reconnects by itself after the server went away and came back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/account_server.h"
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

    std::optional<platform::DataResult> reward, wrong;
    services.database->Increment("players/" + userId + "/wallets/gold/amount", 15,
                                 [&](const platform::DataResult& r) { reward = r; });
    services.database->Write("players/" + userId + "/wallets/gold/amount", std::int64_t{999},
                             [&](const platform::DataResult& r) { wrong = r; });
    services.database->Write("players/" + userId + "/battle/amount", std::int64_t{4});
    ASSERT_TRUE(PumpUntil(queue, [&] { return reward && wrong && battles.size() == 2; }));
    EXPECT_FALSE(reward->faulted) << reward->error;
    EXPECT_EQ(reward->snapshot.AsInt32(), 15);
    EXPECT_TRUE(wrong->faulted);  // a balance is never overwritten
    EXPECT_EQ(battles[1].snapshot.AsInt32(), 4);

    // The server goes away and comes back on the same port and storage; the listener
    // reconnects and sees the change made while it was away.
    server->Kill9();
    settings.emplace_back("port", std::to_string(port));
    server = std::make_unique<ServerProcess>(dir.path(), settings);
    std::optional<platform::DataResult> written;
    services.database->Write("players/" + userId + "/battle/amount", std::int64_t{9},
                             [&](const platform::DataResult& r) { written = r; });
    ASSERT_TRUE(PumpUntil(queue, [&] { return written && !battles.empty() && battles.back().snapshot.AsInt32() == 9; }));
    EXPECT_FALSE(written->faulted) << written->error;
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

}  // namespace
