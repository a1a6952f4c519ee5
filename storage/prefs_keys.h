// PrefsKeys: the names of the player's local preferences, shared by the menu, the connection
// manager, the bot spawner and the tank selection. A table of constants with no behaviour.
#pragma once

#include <string_view>

namespace tanks {

struct PrefsKeys {
  PrefsKeys() = delete;

  static constexpr std::string_view playerName = "QX_playerName";          // string
  static constexpr std::string_view networkMode = "QX_networkMode";        // int, a NetworkMode
  static constexpr std::string_view gameMode = "QX_gameMode";              // int, a GameMode
  static constexpr std::string_view serverAddress = "QX_serverAddress";    // string
  static constexpr std::string_view playMusic = "QX_playMusic";            // string, a boolean in any case
  static constexpr std::string_view appVolume = "QX_appVolume";            // float in [0, 1]
  static constexpr std::string_view activeTank = "QX_activeTank";          // scrambled decimal tank index
  static constexpr std::string_view availableGames = "QX_availableGames";  // scrambled, read by nobody
  static constexpr std::string_view botSkill = "QX_botSkill";              // int, a BotSkillLevel (0 easy)
  static constexpr std::string_view controlsLearned = "QX_controlsLearned";  // int, 1 once the player drove and fired
};

}  // namespace tanks
