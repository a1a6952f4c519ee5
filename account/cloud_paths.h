// The paths of the player database, in one place for every part of the game that reads or
// writes them: a player's gold, battle count and last recharge time under
// players/<user id>/..., and the published application version under options/.
// tanks-server serves exactly these leaves (server/cloud_path.h checks them on its side).
#pragma once

#include <string>
#include <string_view>

namespace tanks {

inline std::string GoldPath(const std::string& userId) { return "players/" + userId + "/wallets/gold/amount"; }
inline std::string BattlePath(const std::string& userId) { return "players/" + userId + "/battle/amount"; }
inline std::string BattleTimePath(const std::string& userId) { return "players/" + userId + "/battle/timestamp"; }
inline constexpr std::string_view kVersionPath = "options/versionAndroidKR";

}  // namespace tanks
