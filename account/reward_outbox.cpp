#include "account/reward_outbox.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>

#include "account/cloud_paths.h"
#include "platform/auth.h"
#include "platform/log.h"
#include "platform/preferences.h"

namespace tanks {

using namespace platform;

RewardOutbox::RewardOutbox(World& world) : world_(world) { Load(); }

RewardOutbox& RewardOutbox::Of(World& world) {
  if (auto* outbox = world.Instance<RewardOutbox>()) return *outbox;
  auto* outbox = static_cast<RewardOutbox*>(world.OwnSystem(std::make_unique<RewardOutbox>(world)));
  world.ClaimInstance(outbox, InstancePolicy::FirstWins);
  return *outbox;
}

void RewardOutbox::Load() {
  const auto* prefs = world_.Instance<PreferenceStore>();
  if (!prefs) return;
  std::istringstream lines(prefs->GetString(kPendingKey));
  Pending p;
  while (lines >> p.userId >> p.token >> p.reward) pending_.push_back(p);
  if (!pending_.empty()) LogInfo(std::to_string(pending_.size()) + " gold reward(s) of an earlier run wait to be stored.");
}

void RewardOutbox::Save() {
  auto* prefs = world_.Instance<PreferenceStore>();
  if (!prefs) return;
  std::string text;
  for (const Pending& p : pending_) text += p.userId + " " + p.token + " " + std::to_string(p.reward) + "\n";
  prefs->SetString(kPendingKey, text);
  // On disk before anything is sent: a run killed at any point after this keeps the reward.
  prefs->Flush();
}

void RewardOutbox::Add(Pending reward) {
  if (reward.token.empty()) {
    // No battle paid for this match (a scripted start): a key of this device's own still lets
    // a resend count once where the database takes it.
    std::random_device device;
    char key[40];
    std::snprintf(key, sizeof key, "d-%08x%08x%08x%08x", device(), device(), device(), device());
    reward.token = key;
  }
  pending_.push_back(reward);
  Save();
  Send(pending_.back());
}

void RewardOutbox::SendPending() {
  auto* auth = world_.Instance<AuthService>();
  const auto user = auth ? auth->currentUser() : std::nullopt;
  if (!user) return;
  for (const Pending& p : std::vector<Pending>(pending_)) {
    if (p.userId == user->userId && !inFlight_.count(p.token)) Send(p);
  }
}

void RewardOutbox::Send(const Pending& reward) {
  auto* db = world_.Instance<Database>();
  auto* auth = world_.Instance<AuthService>();
  const auto user = auth ? auth->currentUser() : std::nullopt;
  // Another account's reward waits for that account to sign in again.
  if (!db || !user || user->userId != reward.userId) return;
  inFlight_.insert(reward.token);
  const std::string token = reward.token;
  db->Increment(GoldPath(reward.userId), reward.reward,
                [this, token](const DataResult& answer) { OnAnswer(token, answer); }, token);
}

void RewardOutbox::OnAnswer(const std::string& token, const DataResult& answer) {
  inFlight_.erase(token);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.token == token; });
  if (it == pending_.end()) return;
  const std::string amount = "The gold reward of " + std::to_string(it->reward);
  if (answer.completed && !answer.faulted) {
    if (answer.replayed) {
      LogInfo(amount + " was stored already; balance " + answer.snapshot.Text() + ".");
    } else {
      LogInfo(amount + " is stored; balance " + answer.snapshot.Text() + ".");
    }
    backoff_ = kFirstRetrySeconds;
    return Forget(token);
  }
  if (!answer.completed || answer.unreachable) {
    LogWarning(amount + " could not be sent (" + answer.error + "); it is kept on this device and sent again.");
    retryAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(backoff_));
    backoff_ = std::min(backoff_ * 2, kLastRetrySeconds);
    return;
  }
  LogError(amount + " was refused by the player database: " + answer.error);
  Forget(token);
}

void RewardOutbox::Forget(const std::string& token) {
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.token == token; }),
                 pending_.end());
  Save();
}

void RewardOutbox::OnFrameEnd() {
  // A sign-in (at start, or another account) sends what waits for that account. Asked each
  // frame rather than subscribed, so the outbox holds nothing of a service that may go first.
  // The account is copied only when it changed, so a frame allocates nothing.
  const auto* auth = world_.Instance<AuthService>();
  if (auth ? !auth->IsSignedIn(signedIn_) : !signedIn_.empty()) {
    const auto user = auth ? auth->currentUser() : std::nullopt;
    signedIn_ = user ? user->userId : std::string();
    if (!signedIn_.empty()) SendPending();
  }
  if (retryAt_ == Clock::time_point{} || Clock::now() < retryAt_) return;
  retryAt_ = {};
  SendPending();
}

}  // namespace tanks
