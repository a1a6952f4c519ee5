// SpentBattle: the battle that the menu's Play took from the account, held until the match it
// paid for really starts (this device's tank is on the battlefield). It lives with the World,
// across scene loads, so a start that fails anywhere on the way (refused, timed out, the
// menu coming back before any tank was given) hands the battle back once, and a match that
// was played never does. The spend's match token goes with it: it gives the battle back, or,
// once the match started, redeems that match's reward (taken once, at game over).
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/engine.h"

namespace tanks {

class SpentBattle : public platform::WorldSystem {
 public:
  // The World's one SpentBattle, created on first use.
  static SpentBattle& Of(platform::World& world) {
    if (auto* spent = world.Instance<SpentBattle>()) return *spent;
    auto* spent = static_cast<SpentBattle*>(world.OwnSystem(std::make_unique<SpentBattle>()));
    world.ClaimInstance(spent, platform::InstancePolicy::FirstWins);
    return *spent;
  }
  // The match really started: the battle is used, and its token waits for the reward.
  static void Used(platform::World& world) {
    auto* spent = world.Instance<SpentBattle>();
    if (!spent || spent->userId.empty()) return;
    spent->playingUserId = std::exchange(spent->userId, {});
    spent->playingToken = std::exchange(spent->matchToken, {});
  }
  // The token of the match being played, for `userId`'s reward; empty when this match was
  // paid by no battle of theirs. A token is handed out once.
  static std::string TakeMatchToken(platform::World& world, const std::string& forUserId) {
    auto* spent = world.Instance<SpentBattle>();
    if (!spent || spent->playingUserId != forUserId) return {};
    spent->playingUserId.clear();
    return std::exchange(spent->playingToken, {});
  }

  std::string userId;  // whose battle waits for its match; empty when none does
  std::string matchToken;  // the token its spend handed out
  std::string playingUserId, playingToken;  // the battle of the match in play
};

}  // namespace tanks
