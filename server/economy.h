// The economy rules tanks-server enforces for players, as a hosted database's security rules
// would: the values keep the cloud layout (battles, recharge time, gold), but a player changes
// them only through these operations, each one store transaction on the server's own clock.
//
//   spend     battles > 0 -> battles - 1, and a one-time match token for that battle
//   give back the battle of a token not yet redeemed, within `returnSeconds` of the spend
//             (a match that never started); the token is void afterwards
//   recharge  battles = 10 and the recharge time = now, once `rechargeSeconds` have passed
//             since the stored recharge time; otherwise refused with the seconds left
//   reward    gold += reward (0..maxReward) with an open token of this player, issued less
//             than `tokenSeconds` ago; a repeat of the same token answers the first outcome
//             again and adds nothing, so a resent reward counts exactly once
// Every answer is the HTTP response to give. Plain functions; safe from any thread (the
// store serialises each player's transactions, on every node).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "server/http_server.h"
#include "server/store.h"

namespace server {

struct EconomyRules {
  int64_t rechargeSeconds = 3600;
  int32_t rechargedBattles = 10;
  int32_t maxReward = 100;               // 5 x a first-team score of at most 20
  int64_t tokenSeconds = 24 * 3600;      // a match token's reward is redeemed within this
  int64_t returnSeconds = 10 * 60;       // a spent battle is given back within this
};

using Clock = std::chrono::system_clock;

HttpResponse SpendBattle(Store& store, const std::string& userId, Clock::time_point now);
HttpResponse GiveBackBattle(Store& store, const EconomyRules& rules, const std::string& userId,
                            const std::string& matchToken, Clock::time_point now);
HttpResponse ClaimRecharge(Store& store, const EconomyRules& rules, const std::string& userId,
                           Clock::time_point now);
HttpResponse RedeemReward(Store& store, const EconomyRules& rules, const std::string& userId,
                          const std::string& matchToken, int32_t reward, Clock::time_point now);

// The value a player may create where a path has none: the account's starting values
// (gold 0, battles 1, no recharge yet). Anything else a player writes is refused.
bool IsStartingValue(PathKind kind, const DbValue& value);

}  // namespace server
