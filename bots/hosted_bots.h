// HostedBots: the operator's choice of bots for a match hosted for others (a dedicated server,
// or a host started from the command line). Claimed into the World by the program that hosts;
// while the World holds one, the bot spawner goes by it alone and not by the network mode the
// data folder stored, so a fresh data folder no longer changes what a server hosts.
#pragma once

#include <cstdint>

namespace tanks {

struct HostedBots {
  // Bots fill the match up to this many tanks; each player who joins takes a bot's place, and
  // a bot comes back when a player leaves. 0: no bots at all.
  int32_t tanks = 0;
};

}  // namespace tanks
