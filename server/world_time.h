// The world-time answer tanks-server gives at /api/timezone/EST: the JSON object of the
// public world-time service the game's recharge timer reads, for Eastern Standard Time
// (UTC-05:00 all year), with the date-time as "yyyy-MM-ddTHH:mm:ss.ffffff-05:00".
#pragma once

#include <chrono>
#include <string>

namespace server {

// The answer for the instant `now`, as JSON text.
std::string WorldTimeJson(std::chrono::system_clock::time_point now);

}  // namespace server
