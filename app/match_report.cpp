#include "app/match_report.h"

#include "match/game_manager.h"

namespace tanks {

void ReportMatch(platform::World& world) {
  GameManager* gm = GameManager::GetInstance(world);
  if (!gm || !gm->isServer()) return;
  std::string line = "Match " + world.activeSceneName() + ":";
  for (size_t i = 0; i < gm->teams.size(); ++i) {
    const int32_t tanks = i < gm->size.size() ? gm->size[i] : 0;
    line += " " + gm->teams[i].name + " " + std::to_string(i < gm->score.size() ? gm->score[i] : 0) +
            " (" + std::to_string(tanks) + (tanks == 1 ? " tank)" : " tanks)");
  }
  platform::LogInfo(line + (gm->IsGameOver() ? ", over." : "."));
}

}  // namespace tanks
