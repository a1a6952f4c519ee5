// The offline match: this device hosts alone (one connection, its own; no listening
// socket), its tank joins through the host's local client, and the battlefield's bot spawner
// fills the teams. The headless runner and the windowed quick play start it through here.
//
// The spawner adds bots only when the stored network mode is Offline: this run's preference
// store gets an override to Offline (never written to the file), so the player's own choice
// of mode is still there the next time the game starts.
#pragma once

#include <string>

#include "platform/engine.h"

namespace tanks {

struct OfflineMatchSettings {
  std::string mode;   // "TDM" or "CTF"; empty: TDM
  std::string map;    // battlefield scene name; empty: a random one of the mode
  int bots = -1;      // bots the spawner adds; -1: the battlefield's own maxBots
  int maxScore = -1;  // score that ends the match; -1: the battlefield's
};

// Call with the menu scene loaded (the scene holding the network manager), outside or inside
// a frame. Picks the battlefield, hosts it and lets the local tank join; the battlefield is
// built at once outside a frame, at the end of the frame otherwise, and the settings are
// applied to it as it loads. False (logged) when there is no network manager, no such
// battlefield, or hosting failed.
bool StartOfflineMatch(platform::World& world, const OfflineMatchSettings& settings);

}  // namespace tanks
