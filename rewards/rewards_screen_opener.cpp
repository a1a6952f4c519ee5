/*
 * Looks up the recharge timer or the calendar of instance 0 and opens the screen component on that
 * same object. When the timer, the calendar or the screen is missing, the button press has no
 * effect.
 */
#include "rewards/rewards_screen_opener.h"

#include "rewards/daily_rewards.h"
#include "rewards/daily_rewards_interface.h"
#include "rewards/timed_rewards.h"
#include "rewards/timed_rewards_interface.h"

namespace tanks {

void RewardsScreenOpener::OpenRecharge() {
  TimedRewards* timer = TimedRewards::GetInstance(world(), 0);
  if (auto* screen = timer ? timer->object().GetComponent<TimedRewardsInterface>() : nullptr) screen->Open();
}

void RewardsScreenOpener::OpenCalendar() {
  DailyRewards* calendar = DailyRewards::GetInstance(world(), 0);
  if (auto* screen = calendar ? calendar->object().GetComponent<DailyRewardsInterface>() : nullptr) screen->Open();
}

}  // namespace tanks
