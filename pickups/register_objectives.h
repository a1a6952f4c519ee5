// Registers the collectible, power-up, spawner, flag and zone component types.
#pragma once

namespace tanks {

void RegisterObjectiveComponents();

}  // namespace tanks
