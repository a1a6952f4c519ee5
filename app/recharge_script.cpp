#include "app/recharge_script.h"

#include <chrono>
#include <cstdio>

#include "platform/database.h"
#include "platform/log.h"
#include "rewards/timed_rewards.h"
#include "rewards/timed_rewards_interface.h"
#include "ui/ui_main.h"

namespace tanks {

void RechargeScript::Start() { StartRoutine(Run()); }

void RechargeScript::Finish(State state, const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  platform::LogInfo(line);
  state_ = state;
}

platform::Routine RechargeScript::Run() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kLimitSeconds));
  auto timedOut = [deadline] { return Clock::now() > deadline; };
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
  screen->PressClaim();
  if (timer->canClaim) {
    Finish(State::Failed, "Recharge: the claim was refused.");
    co_return;
  }
  // The claim wrote 10 battles; the menu hears the change from the player database.
  auto menuShows = [this] {
    UIMain* menu = world().FindComponent<UIMain>();
    return menu && menu->battlesText && menu->battlesText->text == std::to_string(TimedRewards::kRechargedBattles) + " BATTLES";
  };
  co_await platform::WaitUntil{[&] { return menuShows() || timedOut(); }};
  UIMain* menu = world().FindComponent<UIMain>();
  std::string shown = menu && menu->battlesText ? menu->battlesText->text : std::string("nothing");
  Finish(menuShows() ? State::Done : State::Failed, "Recharge claimed: the menu shows " + shown + ".");
}

}  // namespace tanks
