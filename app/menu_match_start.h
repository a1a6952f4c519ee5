// What the main menu's Play starts in the stored game mode: an offline match against bots, a
// LAN match (joining a host heard on the local network, else hosting one), or an online match
// through the matchmaker.
#pragma once

#include "app/offline_match.h"
#include "platform/engine.h"

namespace tanks {

// Gives the World its MatchStarter; `base` carries the bots and the score limit (the mode
// and the map come from the preferences). Call once, before the menu scene loads.
void ProvideMenuMatchStart(platform::World& world, const OfflineMatchSettings& base = {});

}  // namespace tanks
