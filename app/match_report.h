// The periodic match report of a hosting device: one line an operator can follow.
#pragma once

#include "platform/engine.h"

namespace tanks {

// Logs the battlefield, each team's score and size, and whether the match is over. Does
// nothing on a device that does not host.
void ReportMatch(platform::World& world);

}  // namespace tanks
