// Maps SDL's physical key positions to the game's keys. By scancode, so WASD sits under the
// same fingers on every keyboard layout.
#pragma once

#include <SDL_scancode.h>

#include "platform/input.h"

namespace platform {

Key KeyFromScancode(SDL_Scancode scancode);

}  // namespace platform
