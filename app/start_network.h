// Starts the network role that the options ask for: host, dedicated server, client, or a
// quick-play match on this device.
#pragma once

#include <optional>

#include "app/options.h"
#include "platform/engine.h"

namespace tanks {

// False when hosting or joining failed (already logged). With no role asked for, the run stays
// in the menu scene and says how to start a match.
// --tank and --name: the tank and name this device's player joins with, for this run. False
// (logged, with the shipped tanks' numbers) for a tank number that no tank has.
bool ApplyJoinChoice(platform::World& world, const Options& options);

bool StartNetwork(platform::World& world, const Options& options);

// Follows a client started with --connect. Once the client has stopped it says why and gives
// the program's exit code: 1 when it never reached the host or lost it during the match, 0
// when the match ended. Nothing while the client runs, or for a run that does not join.
class JoinWatch {
 public:
  std::optional<int> Check(platform::World& world, const Options& options);

 private:
  bool connected_ = false;
};

}  // namespace tanks
