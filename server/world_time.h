// The world-time answer tanks-server gives at /api/timezone/EST: the JSON object of the
// public world-time service the game's recharge timer reads, for Eastern Standard Time
// (UTC-05:00 all year), with the date-time as "yyyy-MM-ddTHH:mm:ss.ffffff-05:00".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace server {

// The answer for the instant `now`, as JSON text.
std::string WorldTimeJson(std::chrono::system_clock::time_point now);

// The instant in the round-trip form the players' recharge time is stored in, on the same
// clock: "yyyy-MM-ddTHH:mm:ss.fffffff-05:00" (seven fraction digits).
std::string RoundTripTime(std::chrono::system_clock::time_point now);
// The instant a round-trip text names, whatever its UTC offset ("+hh:mm" or "-hh:mm");
// nothing for any other text.
std::optional<std::chrono::system_clock::time_point> ParseRoundTripTime(std::string_view text);

}  // namespace server
