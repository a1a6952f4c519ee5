#include "bots/bot_skill.h"

#include "platform/engine.h"
#include "platform/preferences.h"
#include "storage/prefs_keys.h"

namespace tanks {

BotSkill BotSkill::Of(BotSkillLevel level) {
  switch (level) {
    // Slow to react, wide of the mark and sparing with shells: an idle newcomer lasts well
    // past its first half minute, and one who fights back wins most duels.
    case BotSkillLevel::Easy: return BotSkill{2.2f, 24.f, 2.5f, true};
    case BotSkillLevel::Normal: return BotSkill{0.7f, 7.f, 0.5f, true};
    case BotSkillLevel::Hard: return BotSkill{0.25f, 2.f, 0.f, true};
  }
  return Of(kDefaultBotSkill);
}

std::optional<BotSkillLevel> BotSkillFromName(std::string_view name) {
  if (name == "easy") return BotSkillLevel::Easy;
  if (name == "normal") return BotSkillLevel::Normal;
  if (name == "hard") return BotSkillLevel::Hard;
  return std::nullopt;
}

std::string_view BotSkillName(BotSkillLevel level) {
  switch (level) {
    case BotSkillLevel::Easy: return "easy";
    case BotSkillLevel::Normal: return "normal";
    case BotSkillLevel::Hard: return "hard";
  }
  return "easy";
}

BotSkillLevel StoredBotSkill(const platform::World& world) {
  const auto* prefs = world.Instance<platform::PreferenceStore>();
  const int32_t value = prefs ? prefs->GetInt(PrefsKeys::botSkill, static_cast<int32_t>(kDefaultBotSkill))
                              : static_cast<int32_t>(kDefaultBotSkill);
  if (value < 0 || value > static_cast<int32_t>(BotSkillLevel::Hard)) return kDefaultBotSkill;
  return static_cast<BotSkillLevel>(value);
}

}  // namespace tanks
