#include "app/match_report.h"

#include <cstdio>

#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/networking.h"

namespace tanks {

namespace {

std::string OneDecimal(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(v));
  return text;
}

// Where this device's own tank is and what it did: lets a player or a test see that the
// controls reach the tank and that its shots reach the host.
void ReportLocalTank(const GameManager& gm) {
  const Player* tank = gm.localPlayer;
  if (!tank) return;
  const platform::Vec3 p = tank->object().position();
  const float turret = tank->turret ? platform::YawOf(tank->turret->rotation()) : 0.f;
  const std::string team =
      gm.IsTeam(tank->teamIndex) ? gm.teams[tank->teamIndex].name : "?";
  platform::LogInfo("Local tank '" + tank->myName + "' of " + team + ": at (" + OneDecimal(p.x) + ", " + OneDecimal(p.z) +
                    "), height " + OneDecimal(p.y) + ", hull " + OneDecimal(platform::YawOf(tank->object().rotation())) + " deg, turret " +
                    OneDecimal(turret) + " deg, health " + std::to_string(tank->health) + ", " +
                    std::to_string(tank->shotsConfirmed) + " shots confirmed by the host" +
                    (tank->object().activeSelf() ? "." : ", destroyed."));
}

// Where this device draws every other tank in play: that each device draws a player where
// that player has its tank is what a networked match is for.
void ReportOtherTanks(platform::World& world) {
  std::vector<Player*> tanks;
  world.FindComponents(tanks);
  std::string line;
  for (const Player* p : tanks) {
    if (p->isLocalPlayer()) continue;
    const platform::Vec3 at = p->object().position();
    line += (line.empty() ? " " : "; ") + p->myName + " at (" + OneDecimal(at.x) + ", " + OneDecimal(at.z) + ")";
  }
  if (!line.empty()) platform::LogInfo("Other tanks on this device:" + line + ".");
}

}  // namespace

void ReportMatch(platform::World& world) {
  GameManager* gm = GameManager::GetInstance(world);
  if (!gm) return;
  ReportLocalTank(*gm);
  if (!gm->isServer()) {
    // The score as this device shows it: kills reach every device through the host.
    std::string seen = "Score on this device:";
    for (size_t i = 0; i < gm->teams.size(); ++i) {
      seen += " " + gm->teams[i].name + " " + std::to_string(i < gm->score.size() ? gm->score[i] : 0);
    }
    platform::LogInfo(seen + ".");
    ReportOtherTanks(world);
    return;
  }
  std::string line = "Match " + world.activeSceneName() + ":";
  for (size_t i = 0; i < gm->teams.size(); ++i) {
    const int32_t tanks = i < gm->size.size() ? gm->size[i] : 0;
    line += " " + gm->teams[i].name + " " + std::to_string(i < gm->score.size() ? gm->score[i] : 0) +
            " (" + std::to_string(tanks) + (tanks == 1 ? " tank)" : " tanks)");
  }
  int fired = 0, refused = 0, refusedPoses = 0;
  std::vector<Player*> tanks;
  world.FindComponents(tanks, /*includeInactive=*/true);
  for (const Player* p : tanks) {
    if (p->connectionToClient() == platform::kNoConnection) continue;  // bots: no player behind them
    fired += p->shotsFired();
    refused += p->shotsRefused();
    if (const auto* pose = p->object().GetComponent<platform::NetworkPose>()) refusedPoses += pose->refusedMoves();
  }
  line += gm->IsGameOver() ? ", over." : ".";
  platform::LogInfo(line + " Shots: " + std::to_string(fired) + " fired, " + std::to_string(refused) +
                    " refused. Poses refused: " + std::to_string(refusedPoses) + ".");
}

}  // namespace tanks
