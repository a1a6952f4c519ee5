// TimedRewards: the battle recharge timer. Once `maxTime` seconds (an hour by default) have
// passed on the world clock since the player's last recharge, a claim opens; claiming stores
// the claim time in the player database and the recharge screen sets the battle count to 10.
//
// States: waiting for the world time; no world time (isErrorConnect: nothing can be claimed
// for the rest of the run); waiting for the stored claim time; counting down (`timer` > 0);
// claimable (`canClaim`). The stored claim time is read once per run, when the world time is
// known and an account is signed in; its local copy lives in the preference "TimedRewardsTime"
// (with "_<instanceId>" for other timers). The countdown runs on the frames' real time only.
// Database completions find the timer again by its object's id. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/cloud_paths.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "rewards/daily_rewards_core.h"
#include "rewards/reward.h"

namespace tanks {

class TimedRewards : public DailyRewardsCore<TimedRewards> {
 public:
  static constexpr std::string_view kTypeName = "TimedRewards";
  static constexpr std::string_view TIMED_REWARDS_TIME = "TimedRewardsTime";
  static constexpr std::string_view FMT = kRoundTripFormat;
  static constexpr int32_t kRechargedBattles = 10;

  // --- scene data
  float maxTime = 3600.f;  // seconds between recharges
  bool isRewardRandom = false;
  std::vector<Reward> rewards{Reward{"Battles", 0, platform::Color{1.f, 0.8f, 0.2f, 1.f}}};

  // --- state
  DateTime lastRewardTime;
  TimeSpan timer;
  bool canClaim = false;
  bool timestampRead = false;  // the stored claim time has been read this run
  std::optional<bool> serverClaimGranted;  // the account server's answer to the last claim
  std::optional<platform::AuthUser> signedInUser;
  platform::Event<> onCanClaim;
  // The world clock answered but no account is signed in: the last recharge time cannot be
  // read until one is (raised once per wait).
  platform::Event<> onSignInNeeded;
  bool signInNeeded = false;  // true while that wait lasts
  platform::Event<int> onClaimPrize;  // index of the claimed reward

  template <class B>
  static void Describe(B& t) {
    DailyRewardsCore<TimedRewards>::Describe(t);
    t.Field("maxTime", &TimedRewards::maxTime)
        .Field("isRewardRandom", &TimedRewards::isRewardRandom)
        .StructList("rewards", &TimedRewards::rewards, [](auto& s) { Reward::Describe(s); });
  }


  void TickTime() override;
  void LoadTimerData();
  void CheckCanClaim();
  // Stores the claim and restarts the interval. Refused (false, logged) while no claim is
  // open or no account is signed in, so nothing can recharge on a guessed or missing time.
  bool ClaimReward(int rewardIdx);
  // True when the player database runs the recharge itself (an account server): the claim is
  // then ClaimOnServer's, and the server's clock decides, not the world clock's.
  bool ClaimsOnServer() const;
  // Asks the server for the recharge; `claimed` hears whether it was granted. A refusal that
  // names the time left restarts the countdown from it. False (logged) when no claim is open.
  bool ClaimOnServer(int rewardIdx, std::function<void(bool)> claimed);
  std::string GetFormattedTime() const;
  const Reward* GetReward(int index) const;
  std::string GetTimedRewardsTimeKey() const { return InstanceKey(std::string(TIMED_REWARDS_TIME)); }
  void Reset();
  void AuthStateChanged();

  void Start() override;
  void OnDestroy() override;

  // "01 days 02:03:04" above a day, "02:03:04" below.
  static std::string FormatRemaining(TimeSpan remaining);

 private:
  // The player database when a claim may be made now; null (logged) while no claim is open,
  // no account is signed in or there is no database.
  platform::Database* DatabaseForClaim();
  platform::Routine InitializeTimer();
  void OnTimestampRead(const platform::DataResult& read);

  platform::SignInFollower signIn_;
};

}  // namespace tanks
