// Registers the game's component types (match, tanks, projectiles, connection manager) and
// its networked calls. Call once at start-up, before content is loaded.
#pragma once

namespace tanks {

void RegisterGameComponents();

}  // namespace tanks
