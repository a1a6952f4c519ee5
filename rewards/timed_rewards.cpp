/*
 * Runs the battle recharge countdown: how long until the next claim, and the claim itself, made
 * either by writing the time directly or through an operation of the database. InitializeTimer
 * waits for the clock, then for a signed-in account, then reads that account's last claim time.
 * OnTimestampRead copies the time to the preferences, from which LoadTimerData works out `timer`.
 * TickTime then counts `timer` down, and CheckCanClaim opens the claim at zero. Both ways of
 * claiming pass through DatabaseForClaim, which refuses until those steps are done.
 */
#include "rewards/timed_rewards.h"

#include <cstdio>
#include <cstdlib>

#include "platform/log.h"
#include "platform/preferences.h"

namespace tanks {

void TimedRewards::Start() {
  platform::LogInfo("Setting up the authentication of the battle recharge.");
  signIn_.Start(world(), [this] { AuthStateChanged(); });
  // Called once directly to pick up an account that is already signed in, before InitializeTimer
  // tests for one.
  AuthStateChanged();
  StartRoutine(InitializeTimer());
}

void TimedRewards::OnDestroy() {
  // The callback given to signIn_ holds a plain `this`, so it must not outlive the timer.
  signIn_.Stop();
}

void TimedRewards::AuthStateChanged() {
  auto* auth = world().Instance<platform::AuthService>();
  std::optional<platform::AuthUser> user = auth ? auth->currentUser() : std::nullopt;
  if (!user) return;
  signedInUser = user;
  platform::LogInfo("Signed in " + user->userId);
}

platform::Routine TimedRewards::InitializeTimer() {
  if (BeginInitializeDate()) co_await CloudClockSettled();
  FinishInitializeDate();
  // With no valid time there is nothing to count from, so listeners get the error and the account
  // is not waited for.
  if (isErrorConnect) {
    onInitialize.Raise(true, errorMessage);
    co_return;
  }
  // The stored claim time belongs to an account: wait for one to be signed in.
  if (!signedInUser) {
    signInNeeded = true;
    onSignInNeeded.Raise();
    co_await platform::WaitUntil{[this] { return signedInUser.has_value(); }};
    signInNeeded = false;
  }
  auto* db = world().Instance<platform::Database>();
  if (!db) {
    platform::LogError("No player database: the battle recharge cannot read the last recharge time.");
    co_return;
  }
  // The answer can come after this timer is destroyed; the ComponentRef then gives null and the
  // answer is dropped.
  db->Read(BattleTimePath(signedInUser->userId), [self = platform::ComponentRef(*this)](const platform::DataResult& read) {
    if (TimedRewards* t = self.get()) t->OnTimestampRead(read);
  });
}

void TimedRewards::OnTimestampRead(const platform::DataResult& read) {
  // A failed read leaves timestampRead unset, so DatabaseForClaim goes on refusing rather than
  // treating an unknown time as no claim.
  if (!read.completed || read.faulted) {
    platform::LogWarning("The last recharge time could not be read: " + read.error);
    return;
  }
  if (auto* prefs = world().Instance<platform::PreferenceStore>()) {
    prefs->SetString(GetTimedRewardsTimeKey(), read.snapshot.Text());
  }
  // The timer is loaded before onInitialize is raised, so its listeners already see the remaining
  // time.
  timestampRead = true;
  LoadTimerData();
  onInitialize.Raise(false, "");
  CheckCanClaim();
}

void TimedRewards::LoadTimerData() {
  auto* prefs = world().Instance<platform::PreferenceStore>();
  std::string stored = prefs ? prefs->GetString(GetTimedRewardsTimeKey()) : std::string();
  // No stored time counts as never claimed, so a recharge is open at once.
  if (stored.empty()) {
    canClaim = true;
    onCanClaim.Raise();
    return;
  }
  std::optional<DateTime> last = ParseExact(stored, FMT);
  if (!last) {
    // A damaged value must not lock the player out of recharges for good.
    platform::LogWarning("The last recharge time '" + stored + "' cannot be read; a recharge is open.");
    canClaim = true;
    onCanClaim.Raise();
    return;
  }
  lastRewardTime = *last;
  // What is left of the interval: with maxTime 3600 and a claim 1200 s ago, -1200 + 3600 leaves
  // 2400 s. A claim 5400 s ago gives -1800, which CheckCanClaim takes as open.
  timer = (lastRewardTime - now) + TimeSpan::FromSeconds(maxTime);
}

void TimedRewards::TickTime() {
  DailyRewardsCore<TimedRewards>::TickTime();
  // `timer` drops by the same frame time the base adds to `now`. It stands still while a claim is
  // open, so onCanClaim is not raised again every frame.
  if (isInitialized && !canClaim) {
    timer = timer - TimeSpan::FromSeconds(world().unscaledDeltaTime());
    CheckCanClaim();
  }
}

void TimedRewards::CheckCanClaim() {
  if (timer.ticks <= 0) {
    canClaim = true;
    onCanClaim.Raise();
  }
}

// The shared gate of both claims: returns the database only when the clock is valid, the last
// claim time was read, a claim is open and an account is signed in. Otherwise it logs why and
// returns null.
platform::Database* TimedRewards::DatabaseForClaim() {
  if (!isInitialized || !timestampRead || !canClaim) {
    platform::LogWarning("No battle recharge can be claimed now.");
    return nullptr;
  }
  auto* db = world().Instance<platform::Database>();
  if (!signedInUser || !db) {
    platform::LogWarning("A battle recharge needs a signed-in account and the player database.");
    return nullptr;
  }
  return db;
}

bool TimedRewards::ClaimReward(int rewardIdx) {
  auto* db = DatabaseForClaim();
  if (!db) return false;
  // Written to the path that InitializeTimer reads, so a later start resumes the countdown from
  // this claim.
  db->Write(BattleTimePath(signedInUser->userId), Format(now, FMT));
  timer = TimeSpan::FromSeconds(maxTime);
  // Closed before the event, so a listener that tries to claim again is refused.
  canClaim = false;
  onClaimPrize.Raise(rewardIdx);
  return true;
}

bool TimedRewards::ClaimsOnServer() const {
  const auto* db = world().Instance<platform::Database>();
  return db && db->Offers("recharge");
}

// True means only that the request was sent; the outcome comes later through `claimed`. If the
// timer is destroyed before the answer, `claimed` is not called.
bool TimedRewards::ClaimOnServer(int rewardIdx, std::function<void(bool)> claimed) {
  auto* db = DatabaseForClaim();
  if (!db) return false;
  canClaim = false;  // one claim on its way at a time
  // Empty until the answer arrives, then true or false.
  serverClaimGranted.reset();
  // The account server checks the interval on its own clock and stamps the claim itself:
  // the count and the time can only change together, and only when the hour has passed.
  db->Operate(BattlePath(signedInUser->userId), "recharge",
              [self = platform::ComponentRef(*this), rewardIdx, claimed = std::move(claimed)](const platform::DataResult& r) {
                TimedRewards* t = self.get();
                if (!t) return;
                const bool ok = r.completed && !r.faulted;
                t->serverClaimGranted = ok;
                if (ok) {
                  t->timer = TimeSpan::FromSeconds(t->maxTime);
                  t->onClaimPrize.Raise(rewardIdx);
                } else if (r.retryAfterSeconds > 0) {
                  platform::LogWarning("The battle recharge is not open yet: " + r.error);
                  // The server's own wait replaces the local countdown: an answer of 90 starts it
                  // again from 90 s.
                  t->timer = TimeSpan::FromSeconds(static_cast<double>(r.retryAfterSeconds));
                } else {
                  platform::LogWarning("The battle recharge was not claimed: " + r.error);
                  // Refused without a waiting time, so the player may try again at once.
                  t->canClaim = true;
                }
                if (claimed) claimed(ok);
              });
  return true;
}

// 90061 s gives "01 days 01:01:01"; under a day the day part is left out. In C++ the remainder of
// a negative number is negative, so llabs keeps minus signs out of the fields: -5 s reads
// 00:00:05.
std::string TimedRewards::FormatRemaining(TimeSpan remaining) {
  int64_t total = remaining.ticks / TimeSpan::kTicksPerSecond;  // whole seconds, toward zero
  int64_t days = total / 86400;
  int h = static_cast<int>(std::llabs(total / 3600 % 24));
  int m = static_cast<int>(std::llabs(total / 60 % 60));
  int s = static_cast<int>(std::llabs(total % 60));
  char text[64];
  if (days == 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%02lld days %02d:%02d:%02d", static_cast<long long>(days), h, m, s);
  }
  return text;
}

std::string TimedRewards::GetFormattedTime() const { return FormatRemaining(timer); }

// The index counts from 0, and one out of range gives null. The pointer leads into `rewards`, so
// it is valid only while that list is unchanged.
const Reward* TimedRewards::GetReward(int index) const {
  if (index < 0 || index >= static_cast<int>(rewards.size())) return nullptr;
  return &rewards[index];
}

// Opens a recharge at once, without waiting for a tick. With the key gone, LoadTimerData would
// find no time and take its open branch too.
void TimedRewards::Reset() {
  if (auto* prefs = world().Instance<platform::PreferenceStore>()) prefs->DeleteKey(GetTimedRewardsTimeKey());
  canClaim = true;
  timer = TimeSpan{};
  onCanClaim.Raise();
}

}  // namespace tanks
