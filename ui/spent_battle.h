// SpentBattle: the battle that the menu's Play took from the account, held until the match it
// paid for really starts (this device's tank is on the battlefield). It lives with the World,
// across scene loads, so a start that fails anywhere on the way (refused, timed out, the
// menu coming back before any tank was given) hands the battle back once, and a match that
// was played never does. Main thread only.
#pragma once

#include <memory>
#include <string>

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
  // The match really started: the battle is used.
  static void Used(platform::World& world) {
    if (auto* spent = world.Instance<SpentBattle>()) spent->userId.clear();
  }

  std::string userId;  // whose battle waits for its match; empty when none does
};

}  // namespace tanks
