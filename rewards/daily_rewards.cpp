/*
 * Runs a calendar of daily rewards whose progress lives in the preference store: the last claimed
 * day, the claim time and a debug offset in hours. Start waits for the world clock, then
 * CheckRewards turns the time since the last claim into availableReward, where 0 means nothing to
 * claim. ClaimPrize raises the event, stores the claim and runs CheckRewards again, which closes
 * the day.
 */
#include "rewards/daily_rewards.h"

#include <cmath>

#include "platform/log.h"
#include "platform/preferences.h"

namespace tanks {

void DailyRewards::Start() { StartRoutine(Initialize()); }

platform::Routine DailyRewards::Initialize() {
  if (BeginInitializeDate()) co_await CloudClockSettled();
  FinishInitializeDate();
  if (isErrorConnect) {
    onInitialize.Raise(true, errorMessage);
    co_return;
  }
  auto* prefs = world().Instance<platform::PreferenceStore>();
  // Must be loaded before CheckRewards, which adds it to `now`.
  debugTime = TimeSpan::FromHours(prefs ? prefs->GetInt(Key(kDebugTime), 0) : 0);
  CheckRewards();
  onInitialize.Raise(false, "");
}

void DailyRewards::OnApplicationPause(bool paused) {
  DailyRewardsCore<DailyRewards>::OnApplicationPause(paused);
  CheckRewards();
}

void DailyRewards::CheckRewards() {
  auto* prefs = world().Instance<platform::PreferenceStore>();
  lastReward = prefs ? prefs->GetInt(Key(kLastReward), 0) : 0;
  std::string stored = prefs ? prefs->GetString(Key(kLastRewardTime)) : std::string();
  if (stored.empty()) {
    availableReward = 1;
    return;
  }
  std::optional<DateTime> last = ParseExact(stored, FMT);
  if (!last) {
    // A damaged claim time cannot be measured from: the row starts again.
    platform::LogWarning("The last daily reward time '" + stored + "' cannot be read; the calendar starts again.");
    availableReward = 1;
    lastReward = 0;
    return;
  }
  lastRewardTime = *last;
  // Whole 24-hour spans count, not calendar dates: 47 hours after a claim is still day 1, 48 hours
  // is day 2.
  double hours = ((now + debugTime) - lastRewardTime).TotalHours();
  // A clock behind the last claim (set back, or a source that answers a past time) counts
  // no day at all: only time that really passed since the claim opens the next one.
  int64_t days = hours < 0 ? 0 : static_cast<int64_t>(std::floor(hours / 24.0));
  if (days == 0) {
    availableReward = 0;
  } else if (days == 1) {
    // The row wraps: with 7 rewards and day 7 claimed, the next one is day 1.
    if (lastReward == static_cast<int32_t>(rewards.size())) {
      availableReward = 1;
      lastReward = 0;
    } else {
      availableReward = lastReward + 1;
    }
  } else if (resetPrize) {
    availableReward = 1;
    lastReward = 0;
  }
}

void DailyRewards::ClaimPrize() {
  if (availableReward >= 1) {
    onClaimPrize.Raise(availableReward);
    platform::LogInfo("Daily rewards " + std::to_string(instanceId) + ": day " + std::to_string(availableReward) +
                      " claimed.");
    if (auto* prefs = world().Instance<platform::PreferenceStore>()) {
      prefs->SetInt(Key(kLastReward), availableReward);
      // Saved with the debug offset included, so the sum in CheckRewards gives zero hours right
      // after a claim.
      prefs->SetString(Key(kLastRewardTime), Format(now + debugTime, FMT));
      prefs->SetInt(Key(kDebugTime), static_cast<int32_t>(debugTime.ticks / (TimeSpan::kTicksPerSecond * 3600)));
      prefs->Flush();
    }
  } else {
    platform::LogError("Error! The player is trying to claim the same reward twice.");
  }
  CheckRewards();
}

TimeSpan DailyRewards::GetTimeDifference() const {
  // 24 hours minus the time since the claim: 6 hours after it, 18 remain; negative once a day has
  // passed.
  return (lastRewardTime - now) - debugTime + TimeSpan::FromHours(24);
}

const Reward* DailyRewards::GetReward(int day) const {
  // Days count from 1, the vector from 0.
  if (day < 1 || day > static_cast<int>(rewards.size())) return nullptr;
  return &rewards[day - 1];
}

void DailyRewards::Reset() {
  // Clears only the stored keys; the fields keep their values until CheckRewards next runs.
  if (auto* prefs = world().Instance<platform::PreferenceStore>()) {
    prefs->DeleteKey(Key(kLastReward));
    prefs->DeleteKey(Key(kLastRewardTime));
    prefs->DeleteKey(Key(kDebugTime));
  }
}

}  // namespace tanks
