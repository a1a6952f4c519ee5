// The periodic match report of a hosting device: one line an operator can follow.
#pragma once

#include "platform/engine.h"

namespace tanks {

// Logs where this device's own tank is (position, headings, health, shots the host accepted)
// and, on a hosting device, the battlefield, each team's score and size and whether the match
// is over.
void ReportMatch(platform::World& world);

}  // namespace tanks
