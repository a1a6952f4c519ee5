// DailyRewards: the daily reward calendar. Day d of a row of days can be claimed once at
// least 24 hours (a whole day, on the world clock) have passed since day d-1 was claimed;
// after the last day the row starts again at day 1, and with `resetPrize` a gap of two days
// or more starts it again too. Claims live in the local preferences only: "LastRewardTime"
// (the "O" text of the claim), "LastReward" (the day) and "DebugTime" (test hours added to the
// clock), each with "_<instanceId>" for calendars other than instance 0.
// Built on DailyRewardsCore (world time, ticking, one calendar per instanceId). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rewards/daily_rewards_core.h"
#include "rewards/reward.h"

namespace tanks {

class DailyRewards : public DailyRewardsCore<DailyRewards> {
 public:
  static constexpr std::string_view kTypeName = "DailyRewards";
  static constexpr std::string_view FMT = kRoundTripFormat;
  static constexpr std::string_view kLastRewardTime = "LastRewardTime";
  static constexpr std::string_view kLastReward = "LastReward";
  static constexpr std::string_view kDebugTime = "DebugTime";

  // --- scene data
  std::vector<Reward> rewards;  // day d is rewards[d - 1]
  bool keepOpen = true;
  bool resetPrize = true;

  // --- state
  DateTime lastRewardTime;
  int32_t availableReward = 0;  // the day that can be claimed now; 0: none
  int32_t lastReward = 0;       // the last claimed day; 0: none
  TimeSpan debugTime;           // whole hours
  platform::Event<int> onClaimPrize;  // the claimed day

  template <class B>
  static void Describe(B& t) {
    DailyRewardsCore<DailyRewards>::Describe(t);
    t.StructList("rewards", &DailyRewards::rewards, [](auto& s) { Reward::Describe(s); })
        .Field("keepOpen", &DailyRewards::keepOpen)
        .Field("resetPrize", &DailyRewards::resetPrize);
  }

  void CheckRewards();
  void ClaimPrize();
  TimeSpan GetTimeDifference() const;
  const Reward* GetReward(int day) const;
  void Reset();
  std::string Key(std::string_view base) const { return InstanceKey(std::string(base)); }

  void Start() override;
  void OnApplicationPause(bool paused) override;

 private:
  platform::Routine Initialize();
};

}  // namespace tanks
