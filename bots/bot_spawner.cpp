#include "bots/bot_spawner.h"

#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/networking.h"
#include "platform/preferences.h"
#include "ui/ui_game.h"

namespace tanks {

using namespace platform;

int32_t BotSpawner::StoredNetworkMode(const World& world) {
  const PreferenceStore* prefs = world.Instance<PreferenceStore>();
  return prefs ? prefs->GetInt("QX_networkMode", 0) : 0;
}

void BotSpawner::Awake() {
  NetworkBehaviour::Awake();
  if (StoredNetworkMode(world()) != kOfflineMode) SetEnabled(false);
}

void BotSpawner::Start() { StartRoutine(SpawnRoutine()); }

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
  gm->ChangeTeamSize(team, +1);
}

}  // namespace tanks
