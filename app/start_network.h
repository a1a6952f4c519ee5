// Starts the network role that the options ask for: host, dedicated server, client, or a
// quick-play match on this device.
#pragma once

#include "app/options.h"
#include "platform/engine.h"

namespace tanks {

// False when hosting or joining failed (already logged). With no role asked for, the run stays
// in the menu scene and says how to start a match.
bool StartNetwork(platform::World& world, const Options& options);

}  // namespace tanks
