#include "app/offline_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/autopilot.h"
#include "app/offline_match.h"
#include "app/start_network.h"
#include "bots/bot_skill.h"
#include "bots/player_bot.h"
#include "match/game_manager.h"

namespace tanks {

using namespace platform;

namespace {

// Whole milliseconds, so the figure prints short and the same on every run.
double Milliseconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

nlohmann::ordered_json Report(World& world, GameManager& gm, const std::string& battlefield, uint32_t seed,
                              double gameSeconds) {
  nlohmann::ordered_json line;
  line["map"] = battlefield;
  line["mode"] = GameModeName(gm.gameMode);
  line["seed"] = seed;
  int winner = -1;
  for (size_t i = 0; i < gm.teams.size() && i < gm.score.size(); ++i) {
    if (gm.score[i] >= gm.maxScore && winner < 0) winner = static_cast<int>(i);
  }
  line["winner"] = winner >= 0 ? nlohmann::ordered_json(gm.teams[static_cast<size_t>(winner)].name) : nullptr;
  line["maxScore"] = gm.maxScore;
  // What brought the winner to maxScore: its last kill or capture (null while not over).
  line["endedBy"] = winner >= 0 ? nlohmann::ordered_json(gm.lastScoreType() == ScoreType::Capture ? "capture" : "kill")
                                : nlohmann::ordered_json(nullptr);
  auto& teams = line["teams"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < gm.teams.size(); ++i) {
    teams.push_back({{"name", gm.teams[i].name},
                     {"score", i < gm.score.size() ? gm.score[i] : 0},
                     {"captures", gm.Captures(static_cast<int>(i))},
                     {"tanks", i < gm.size.size() ? gm.size[i] : 0}});
  }
  std::vector<Player*> tanks;
  world.FindComponents(tanks, /*includeInactive=*/true);
  std::sort(tanks.begin(), tanks.end(), [](const Player* a, const Player* b) { return a->netId() < b->netId(); });
  auto& list = line["tanks"] = nlohmann::ordered_json::array();
  for (const Player* p : tanks) {
    list.push_back({{"name", p->myName},
                    {"team", p->teamIndex},
                    {"bot", dynamic_cast<const PlayerBot*>(p) != nullptr},
                    {"kills", p->kills},
                    {"deaths", p->deaths}});
  }
  line["gameSeconds"] = Milliseconds(gameSeconds);
  line["frames"] = world.frameCount();
  return line;
}

}  // namespace

OfflineResult PlayOfflineMatch(World& world, const Options& options, const volatile std::sig_atomic_t* stop) {
  OfflineResult result;
  const auto wallStart = std::chrono::steady_clock::now();
  // Without a seed the match is still repeatable: the line names the seed it drew.
  const uint32_t seed = options.seed >= 0 ? static_cast<uint32_t>(options.seed) : std::random_device{}();
  world.random().Seed(seed);
  OfflineMatchSettings settings{options.mode, options.map, options.bots, options.maxScore};
  if (!ApplyJoinChoice(world, options)) {
    result.problem = "the offline match could not start: the tank asked for is not shipped (see the log above)";
    return result;
  }
  if (!StartOfflineMatch(world, settings)) {
    result.problem = "the offline match could not start (see the log above)";
    return result;
  }
  result.started = true;
  const std::string battlefield = world.activeSceneName();
  if (options.autopilot) {
    Object* pilot = world.CreateObject("Autopilot");
    pilot->MarkSurviveSceneLoads();
    pilot->AddComponent<Autopilot>();
  }
  const double start = world.time();
  const double frame = 1.0 / options.frameRate;
  GameManager* gm = nullptr;
  double firstDeath = -1.0;
  bool seenAlive = false;
  while (!(stop && *stop)) {
    world.RunFrame(frame);
    gm = GameManager::GetInstance(world);
    if (gm && gm->localPlayer) {
      // The local tank's first death: it was in the match, and now it waits to respawn.
      if (gm->localPlayer->alive()) {
        seenAlive = true;
      } else if (seenAlive && firstDeath < 0.0) {
        firstDeath = world.time() - start;
        if (options.untilFirstDeath) break;
      }
    }
    if (gm && gm->IsGameOver()) break;
    if (world.time() - start >= options.timeLimit) break;
  }
  const double gameSeconds = world.time() - start;
  if (!gm) {
    result.problem = "the battlefield " + battlefield + " has no match object";
    return result;
  }
  nlohmann::ordered_json line = Report(world, *gm, battlefield, seed, gameSeconds);
  // Seconds from the start of the match to the local tank's first death; null when it lived on.
  line["firstDeathSeconds"] = firstDeath >= 0.0 ? nlohmann::ordered_json(Milliseconds(firstDeath)) : nullptr;
  line["botSkill"] = std::string(BotSkillName(StoredBotSkill(world)));
  line["wallSeconds"] =
      Milliseconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
  result.json = line.dump();
  // Measuring the first death, the match has done its job once the tank died, or when it
  // outlived the time limit (an idle tank that nobody destroyed is a result, not a failure).
  result.ended = gm->IsGameOver() || options.untilFirstDeath;
  if (!result.ended) {
    std::string scores;
    for (size_t i = 0; i < gm->teams.size() && i < gm->score.size(); ++i) {
      scores += (scores.empty() ? "" : ", ") + gm->teams[i].name + " " + std::to_string(gm->score[i]);
    }
    result.problem = (stop && *stop ? "interrupted" : "no team reached " + std::to_string(gm->maxScore) + " within " +
                                                          std::to_string(static_cast<long>(options.timeLimit)) +
                                                          " game seconds") +
                     " (" + scores + ")";
  }
  return result;
}

// Exit code 1 means the match never started, unlike 3 for one that started but did not end.
// Standard output gets the JSON line only on success.
int RunOfflineMatch(World& world, const Options& options, const volatile std::sig_atomic_t* stop) {
  const OfflineResult result = PlayOfflineMatch(world, options, stop);
  if (!result.started) {
    std::fprintf(stderr, "tanks: %s\n", result.problem.c_str());
    return 1;
  }
  if (!result.ended) {
    std::fprintf(stderr, "tanks: the offline match did not end: %s\n", result.problem.c_str());
    return 3;
  }
  std::printf("%s\n", result.json.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace tanks
