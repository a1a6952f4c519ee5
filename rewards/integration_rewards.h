// The local running total of claimed reward amounts, kept in the preference "MY_REWARD_KEY":
// IntegrationTimedRewards adds what the battle recharge timer with instanceId 0 gives,
// IntegrationDailyRewards what the daily calendar with instanceId 0 gives. Each listens while
// enabled and flushes the preferences after every claim. Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace tanks {

struct Reward;

constexpr std::string_view kMyRewardKey = "MY_REWARD_KEY";

// Adds `reward`'s amount to the stored total (0 when missing) and flushes; logs unit and amount.
void AddToRewardTotal(platform::World& world, const Reward& reward);

class IntegrationTimedRewards : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "IntegrationTimedRewards";
  void OnClaimPrizeTimedRewards(int index);
  void OnEnable() override;
  void Start() override;
  void OnDisable() override;

 private:
  void Subscribe();
  platform::ObjectId timerObject_;
  platform::SubscriptionId sub_ = 0;
};

class IntegrationDailyRewards : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "IntegrationDailyRewards";
  void OnClaimPrizeDailyRewards(int day);
  void OnEnable() override;
  void Start() override;
  void OnDisable() override;

 private:
  void Subscribe();
  platform::ObjectId calendarObject_;
  platform::SubscriptionId sub_ = 0;
};

}  // namespace tanks
