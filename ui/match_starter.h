// MatchStarter: how the main menu starts a match in a network mode. The program gives the
// World one before the menu loads; the menu only knows this seam, not the connection code.
// `start` returns false (after logging why) when the match cannot start at all, and the menu
// then shows its connection error at once. Main thread only.
#pragma once

#include <functional>

#include "match/game_types.h"

namespace tanks {

struct MatchStarter {
  std::function<bool(NetworkMode)> start;
};

}  // namespace tanks
