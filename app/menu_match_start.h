// What the main menu's Play starts: an offline match against bots in the stored game mode.
// Online and LAN matches need the connection manager that is still to come; Play in those
// modes says so and the menu shows its connection error.
#pragma once

#include "app/offline_match.h"
#include "platform/engine.h"

namespace tanks {

// Gives the World its MatchStarter; `base` carries the bots and the score limit (the mode
// and the map come from the preferences). Call once, before the menu scene loads.
void ProvideMenuMatchStart(platform::World& world, const OfflineMatchSettings& base = {});

}  // namespace tanks
