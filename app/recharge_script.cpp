/*
 * Plays through the battle recharge as a coroutine and reports the outcome in one printed line.
 * Run waits for the timer to know its state, then either reports it or presses the claim and
 * follows it through to the menu's battle count. Each way out goes through Finish, which sets the
 * state that finished() and exitCode() read.
 */
#include "app/recharge_script.h"

#include <chrono>
#include <cstdio>

#include "account/sign_up_in.h"
#include "platform/database.h"
#include "platform/log.h"
#include "rewards/timed_rewards.h"
#include "rewards/timed_rewards_interface.h"

namespace tanks {

void RechargeScript::Start() { StartRoutine(Run()); }

// The state changes last, so the line is already printed and flushed when finished() turns true.
void RechargeScript::Finish(State state, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  platform::LogInfo(line);
  state_ = state;
}

platform::Routine RechargeScript::Run() {
  using Clock = std::chrono::steady_clock;
  // One deadline covers all the waits below together; a slow start leaves less time for the claim.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kLimitSeconds));
  auto timedOut = [deadline] { return Clock::now() > deadline; };
  // Looks the timer up again on every poll, as it may not exist yet.
  auto ready = [this] {
    TimedRewards* t = TimedRewards::GetInstance(world(), 0);
    return t && (t->timestampRead || t->isErrorConnect);
  };
  co_await platform::WaitUntil{[&] { return ready() || timedOut(); }};
  TimedRewards* timer = TimedRewards::GetInstance(world(), 0);
  if (!timer || !ready()) {
    Finish(State::Failed, timer ? "Recharge: the last recharge time could not be read." : "Recharge: this scene has no battle recharge.");
    co_return;
  }
  if (timer->isErrorConnect) {
    Finish(State::Failed, std::string("Recharge: ") + std::string(TimedRewardsInterface::kNoWorldClock));
    co_return;
  }
  // Reporting the time left is success without `claim`, but failure with it, which makes the exit
  // code 2.
  if (!claim || !timer->canClaim) {
    std::string state = timer->canClaim ? "ready to claim." : timer->GetFormattedTime() + " left.";
    Finish(claim ? State::Failed : State::Done, "Recharge: " + state);
    co_return;
  }
  auto* screen = timer->object().GetComponent<TimedRewardsInterface>();
  if (!screen || !timer->signedInUser) {
    Finish(State::Failed, "Recharge: no recharge screen or no signed-in account.");
    co_return;
  }
  const bool onServer = timer->ClaimsOnServer();
  screen->PressClaim();
  // An accepted press has cleared canClaim by now.
  if (timer->canClaim) {
    Finish(State::Failed, "Recharge: the claim was refused.");
    co_return;
  }
  if (onServer) {
    // The account server answers later: granted, the countdown restarts from the interval;
    // refused, from the time left it names (or the claim opens again).
    co_await platform::WaitUntil{[&] { return timer->serverClaimGranted.has_value() || timedOut(); }};
    // No answer before the deadline counts as not granted.
    if (!timer->serverClaimGranted.value_or(false)) {
      Finish(State::Failed, "Recharge: the account server refused the claim; " + timer->GetFormattedTime() + " left.");
      co_return;
    }
  }
  // The claim wrote 10 battles; the menu's account screen hears the change from the player
  // database.
  auto shownBattles = [this] {
    SignUpIn* account = world().FindComponent<SignUpIn>();
    return account && account->InfoGames ? account->InfoGames->text : std::string("nothing");
  };
  auto menuShows = [&] { return shownBattles() == std::to_string(TimedRewards::kRechargedBattles); };
  co_await platform::WaitUntil{[&] { return menuShows() || timedOut(); }};
  Finish(menuShows() ? State::Done : State::Failed, "Recharge claimed: the menu shows " + shownBattles() + " BATTLES.");
}

}  // namespace tanks
