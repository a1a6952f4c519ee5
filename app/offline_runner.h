// The headless offline match: a whole match against bots played on the simulated clock as
// fast as the machine allows, from the start to game over, reported as one JSON line on
// standard output (battlefield, mode, seed, winner, team scores, kills and deaths per tank,
// game seconds, frames, wall-clock seconds). The same seed and options give the same line
// apart from the wall-clock field.
#pragma once

#include <csignal>
#include <string>

#include "app/options.h"
#include "platform/engine.h"

namespace tanks {

struct OfflineResult {
  bool started = false;  // the battlefield loaded and the match began
  bool ended = false;    // a team reached the maximum score within the time limit
  std::string json;      // the result line (without a line break)
  std::string problem;   // why the match did not end, when it did not
};

// Plays the match in `world`, which has the menu scene loaded. `stop` (may be null) is
// polled between frames: an interrupted match reports as not ended.
OfflineResult PlayOfflineMatch(platform::World& world, const Options& options, const volatile std::sig_atomic_t* stop = nullptr);

// The program's entry for `--headless --offline`: plays, prints the line and returns the exit
// code (0 when the match ended, 3 with a message on standard error when it did not).
int RunOfflineMatch(platform::World& world, const Options& options, const volatile std::sig_atomic_t* stop);

}  // namespace tanks
