// BotSkill: how well a bot aims and fires, by skill level. Only the aiming and firing of the
// bot driver read it; where a bot goes is its goal's business, and every level drives the same.
//
// A level is three dials that players of such games know:
//   reaction   seconds an enemy must have been in sight before the first shot at it;
//   aim error  the largest angle, in degrees either way, by which a shot misses the aim
//              point (drawn anew for every shot);
//   discipline seconds of pause after each shot on top of the tank's own fire delay, and
//              whether it holds fire on a tank it cannot hurt yet (spawn protection).
// A new player meets easy bots: the stored level (QX_botSkill) defaults to Easy.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {
class World;
}

namespace tanks {

enum class BotSkillLevel : int32_t { Easy = 0, Normal = 1, Hard = 2 };

struct BotSkill {
  float reactionSeconds = 0.f;   // >= 0
  float aimErrorDegrees = 0.f;   // >= 0, either way
  float pauseSeconds = 0.f;      // >= 0, after each shot
  bool holdFireOnProtected = true;

  static BotSkill Of(BotSkillLevel level);
};

inline constexpr BotSkillLevel kDefaultBotSkill = BotSkillLevel::Easy;

// "easy", "normal" or "hard" (the option and menu names); nothing for another text.
std::optional<BotSkillLevel> BotSkillFromName(std::string_view name);
std::string_view BotSkillName(BotSkillLevel level);
// The level this device's bots play at: the stored QX_botSkill (a value outside the levels
// reads as the default).
BotSkillLevel StoredBotSkill(const platform::World& world);

}  // namespace tanks
