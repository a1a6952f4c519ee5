/*
 * Adds bot tanks to a match and, in hosted play, takes them out again. Awake decides whether the
 * spawner runs at all, and Start picks one of two timed routines, both of which add bots through
 * AddBot. The hosted routine compares the team sizes kept by GameManager with the wanted total,
 * while MakeRoom runs from the manager's joining event. AddBot and MakeRoom must change those
 * sizes together with the tanks, because the next count relies on them.
 */
#include "bots/bot_spawner.h"

#include "bots/hosted_bots.h"

#include "combat/player.h"
#include "match/game_manager.h"
#include "net/network_manager_custom.h"
#include "platform/networking.h"
#include "platform/preferences.h"
#include "ui/ui_game.h"

namespace tanks {

using namespace platform;

// Both fallbacks give 0, which is not kOfflineMode, so without a stored mode Awake disables the
// spawner unless HostedBots is present.
int32_t BotSpawner::StoredNetworkMode(const World& world) {
  const PreferenceStore* prefs = world.Instance<PreferenceStore>();
  return prefs ? prefs->GetInt("QX_networkMode", 0) : 0;
}

namespace {

// Every tank of the match, held ones included: the team sizes the host keeps.
int32_t TanksInMatch(const GameManager& gm) {
  int32_t total = 0;
  for (size_t i = 0; i < gm.size.size(); ++i) total += gm.size[i];
  return total;
}

}  // namespace

void BotSpawner::Awake() {
  NetworkBehaviour::Awake();
  if (world().Instance<HostedBots>()) return;  // the operator's choice, whatever was stored
  if (StoredNetworkMode(world()) != kOfflineMode) SetEnabled(false);
}

void BotSpawner::Start() {
  if (const HostedBots* hosted = world().Instance<HostedBots>()) {
    if (hosted->tanks <= 0) return;
    const int32_t tanks = hosted->tanks;
    if (auto* manager = dynamic_cast<NetworkManagerCustom*>(NetworkManager::Singleton(world()))) {
      // The callback captures this, so the token is kept for OnDestroy to unsubscribe before the
      // spawner goes away.
      joinedToken_ = manager->playerTankJoining.Add([this, tanks] { MakeRoom(tanks); });
    }
    StartRoutine(FillRoutine(tanks));
    return;
  }
  StartRoutine(SpawnRoutine());
}

void BotSpawner::OnDestroy() {
  if (joinedToken_) {
    if (auto* manager = dynamic_cast<NetworkManagerCustom*>(NetworkManager::Singleton(world()))) {
      manager->playerTankJoining.Remove(joinedToken_);
    }
    joinedToken_ = 0;
  }
  NetworkBehaviour::OnDestroy();
}

Routine BotSpawner::FillRoutine(int32_t tanks) {
  co_await WaitSeconds{kFirstDelay};
  for (;;) {
    const GameManager* gm = GameManager::GetInstance(world());
    // The total is read afresh on each pass and at most one bot is added, so a place that opens up
    // later is filled again.
    if (gm && network().serverActive() && !gm->IsGameOver() && TanksInMatch(*gm) < tanks) AddBot();
    co_await WaitSeconds{kInterval};
  }
}

std::vector<Object*> BotSpawner::LiveBots() {
  std::vector<Object*> live;
  // One pass both prunes dead ids from added_ and collects the live objects.
  std::erase_if(added_, [&](ObjectId id) {
    Object* bot = world().Find(id);
    if (!bot || bot->destroyed()) return true;
    live.push_back(bot);
    return false;
  });
  return live;
}

void BotSpawner::MakeRoom(int32_t tanks) {
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm || TanksInMatch(*gm) < tanks) return;
  const std::vector<Object*> bots = LiveBots();
  std::vector<int32_t> botsOf(gm->teams.size(), 0);
  for (Object* bot : bots) {
    const Player* tank = bot->GetComponent<Player>();
    if (tank && gm->IsTeam(tank->teamIndex)) ++botsOf[static_cast<size_t>(tank->teamIndex)];
  }
  Object* leaving = nullptr;
  // Pairs compare by team size first, then by bot count: with ranks (3, 1) and (3, 2) the second
  // team gives up a bot. The strict comparison keeps the earliest added bot among equals.
  std::pair<int32_t, int32_t> best{-1, -1};  // (team size, bots of the team)
  for (Object* bot : bots) {
    const Player* tank = bot->GetComponent<Player>();
    if (!tank || !gm->IsTeam(tank->teamIndex)) continue;
    const auto team = static_cast<size_t>(tank->teamIndex);
    const std::pair<int32_t, int32_t> rank{team < gm->size.size() ? gm->size[team] : 0, botsOf[team]};
    if (rank > best) {
      best = rank;
      leaving = bot;
    }
  }
  if (!leaving) return;
  gm->DropCarriedCollectibles(*leaving);  // a flag falls where the bot stood
  // The team index is read from the bot, so this comes before Destroy.
  gm->ChangeTeamSize(leaving->GetComponent<Player>()->teamIndex, -1);
  std::erase(added_, leaving->id());
  network().Destroy(*leaving);
}

Routine BotSpawner::SpawnRoutine() {
  co_await WaitSeconds{kFirstDelay};
  for (int32_t i = 0; i < maxBots; ++i) {
    AddBot();
    co_await WaitSeconds{kInterval};
  }
}

void BotSpawner::AddBot() {
  if (templates.empty()) {
    LogError("BotSpawner '" + object().name() + "' has no bot templates.");
    return;
  }
  NetworkSystem& net = network();
  GameManager* gm = GameManager::GetInstance(world());
  if (!net.serverActive() || !gm) return;  // bots are the host's alone
  const Template* tmpl = templates[static_cast<size_t>(world().random().Range(0, static_cast<int>(templates.size())))];
  if (!tmpl) return;
  Object* bot = world().Instantiate(*tmpl, Vec3(0.f), IdentityRotation());
  if (!bot) return;
  const int team = gm->GetTeamFill();
  if (Player* tank = bot->GetComponent<Player>()) tank->SetTeamIndex(team);
  if (!net.Spawn(*bot)) {
    world().Destroy(bot);
    return;
  }
  // Counted only once Spawn has succeeded, so a failed spawn leaves the team sizes untouched.
  gm->ChangeTeamSize(team, +1);
  added_.push_back(bot->id());
}

}  // namespace tanks
