// What the main menu's Play starts in the stored game mode: an offline match against bots, or
// a LAN match (joining a host heard on the local network, else hosting one). Online matches
// need the matchmaker that is still to come; Play in that mode says so and the menu shows its
// connection error.
#pragma once

#include "app/offline_match.h"
#include "platform/engine.h"

namespace tanks {

// Gives the World its MatchStarter; `base` carries the bots and the score limit (the mode
// and the map come from the preferences). Call once, before the menu scene loads.
void ProvideMenuMatchStart(platform::World& world, const OfflineMatchSettings& base = {});

}  // namespace tanks
