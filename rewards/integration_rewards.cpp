/*
 * Adds the rewards claimed from the timed and daily timers with instanceId 0 to one saved integer.
 * Each component subscribes to its timer's onClaimPrize while enabled, turns the reported number
 * into a Reward through that timer, and passes it to AddToRewardTotal.
 */
#include "rewards/integration_rewards.h"

#include "platform/log.h"
#include "platform/preferences.h"
#include "rewards/daily_rewards.h"
#include "rewards/timed_rewards.h"

namespace tanks {

// All units go into the same total: a saved 50 and a reward of 20 give 70, whatever the unit.
// Without a preference store the claim is only logged.
void AddToRewardTotal(platform::World& world, const Reward& reward) {
  platform::LogInfo("Reward claimed: " + reward.unit + " " + std::to_string(reward.reward));
  auto* prefs = world.Instance<platform::PreferenceStore>();
  if (!prefs) return;
  prefs->SetInt(kMyRewardKey, prefs->GetInt(kMyRewardKey, 0) + reward.reward);
  // Flushed at each claim rather than left for a later write.
  prefs->Flush();
}

namespace {

// Subscribes `handler` to `onClaimPrize` of the timer of class T with instanceId 0 and
// remembers that timer by object id, so unsubscribing never touches a destroyed timer.
template <class T, class H>
void SubscribeTo(platform::World& world, platform::ObjectId& object, platform::SubscriptionId& sub, H handler) {
  // A nonzero sub means already subscribed. OnEnable and Start both come here, and a second
  // handler would count every claim twice. If no timer is found, sub stays 0 and a later call can
  // try again.
  if (sub) return;
  T* timer = T::GetInstance(world, 0);
  if (!timer) return;
  object = timer->object().id();
  sub = timer->onClaimPrize.Add(std::move(handler));
}

template <class T>
void UnsubscribeFrom(platform::World& world, platform::ObjectId& object, platform::SubscriptionId& sub) {
  platform::Object* o = sub ? world.Find(object) : nullptr;
  if (T* timer = o ? o->GetComponent<T>() : nullptr) timer->onClaimPrize.Remove(sub);
  // Cleared even when the timer is gone, so that the next OnEnable can subscribe afresh.
  sub = 0;
}

}  // namespace

void IntegrationTimedRewards::Subscribe() {
  SubscribeTo<TimedRewards>(world(), timerObject_, sub_, [this](int index) { OnClaimPrizeTimedRewards(index); });
}
// The timer may be created after this component: Start tries again.
void IntegrationTimedRewards::OnEnable() { Subscribe(); }
void IntegrationTimedRewards::Start() { Subscribe(); }
void IntegrationTimedRewards::OnDisable() { UnsubscribeFrom<TimedRewards>(world(), timerObject_, sub_); }

void IntegrationTimedRewards::OnClaimPrizeTimedRewards(int index) {
  TimedRewards* timer = TimedRewards::GetInstance(world(), 0);
  const Reward* reward = timer ? timer->GetReward(index) : nullptr;
  // A missing timer or a number without a reward adds nothing.
  if (reward) AddToRewardTotal(world(), *reward);
}

void IntegrationDailyRewards::Subscribe() {
  SubscribeTo<DailyRewards>(world(), calendarObject_, sub_, [this](int day) { OnClaimPrizeDailyRewards(day); });
}
// Tries twice, in OnEnable and Start, for the same reason as the timed rewards.
void IntegrationDailyRewards::OnEnable() { Subscribe(); }
void IntegrationDailyRewards::Start() { Subscribe(); }
void IntegrationDailyRewards::OnDisable() { UnsubscribeFrom<DailyRewards>(world(), calendarObject_, sub_); }

// The day counts from 1, as GetReward expects.
void IntegrationDailyRewards::OnClaimPrizeDailyRewards(int day) {
  DailyRewards* calendar = DailyRewards::GetInstance(world(), 0);
  const Reward* reward = calendar ? calendar->GetReward(day) : nullptr;
  if (reward) AddToRewardTotal(world(), *reward);
}

}  // namespace tanks
