/*
 * Makes the component types of the battle recharge, the daily calendar, their running totals and
 * the menu opener known to the platform in one call. A further rewards component needs its own
 * line in this list.
 */
#include "rewards/register_components.h"

#include "rewards/daily_rewards.h"
#include "rewards/daily_rewards_interface.h"
#include "rewards/integration_rewards.h"
#include "rewards/rewards_screen_opener.h"
#include "rewards/timed_rewards.h"
#include "rewards/timed_rewards_interface.h"

namespace tanks {

void RegisterRewardsComponents() {
  platform::RegisterComponent<TimedRewards>();
  platform::RegisterComponent<TimedRewardsInterface>();
  platform::RegisterComponent<TimedRewardUI>();
  platform::RegisterComponent<IntegrationTimedRewards>();
  platform::RegisterComponent<DailyRewards>();
  platform::RegisterComponent<DailyRewardsInterface>();
  platform::RegisterComponent<DailyRewardUI>();
  platform::RegisterComponent<IntegrationDailyRewards>();
  platform::RegisterComponent<RewardsScreenOpener>();
}

}  // namespace tanks
