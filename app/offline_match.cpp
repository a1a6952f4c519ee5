/*
 * Starts a match against bots by hosting locally with one connection and no listening. The scene
 * is chosen first, then the preference override and the load handler are put in place, and hosting
 * starts last. Bot count and score limit wait for the battlefield, as their objects exist only
 * once it is built.
 */
#include "app/offline_match.h"

#include <memory>

#include "app/world_preferences.h"
#include "bots/bot_spawner.h"
#include "match/game_manager.h"
#include "net/network_manager_custom.h"

namespace tanks {

using namespace platform;

namespace {

// Applies the settings to the battlefield once it is built, then unsubscribes.
void ApplyOnLoad(World& world, const OfflineMatchSettings& settings, const std::string& battlefield) {
  // The handler needs its own id to unsubscribe, but Add returns that id after the lambda is made;
  // both share this slot.
  auto subscription = std::make_shared<SubscriptionId>(0);
  *subscription = world.sceneLoaded().Add([&world, settings, battlefield, subscription](int) {
    if (world.activeSceneName() != battlefield) return;
    world.sceneLoaded().Remove(*subscription);
    // A negative count keeps the spawner's own number, while 0 sets it to none and needs no
    // warning if the spawner is absent.
    if (settings.bots >= 0) {
      if (auto* spawner = world.FindComponent<BotSpawner>(/*includeInactive=*/true)) {
        spawner->maxBots = settings.bots;
      } else if (settings.bots > 0) {
        LogWarning("Battlefield " + battlefield + " has no bot spawner: it plays without bots.");
      }
    }
    if (settings.maxScore > 0) {
      if (GameManager* gm = GameManager::GetInstance(world)) gm->maxScore = settings.maxScore;
    }
  });
}

}  // namespace

bool StartOfflineMatch(World& world, const OfflineMatchSettings& settings) {
  auto* manager = dynamic_cast<NetworkManagerCustom*>(NetworkManager::Singleton(world));
  if (!manager) {
    LogError("The menu scene has no NetworkManagerCustom: cannot start an offline match.");
    return false;
  }
  // A named map takes precedence, and the mode setting is then not consulted.
  if (!settings.map.empty()) {
    if (!manager->UseMap(settings.map)) return false;
  } else {
    manager->gameMode = settings.mode == "CTF" ? GameMode::CTF : GameMode::TDM;
    if (!manager->ChooseScene()) return false;
  }
  PreferencesOf(world).OverrideInt("QX_networkMode", static_cast<int32_t>(NetworkMode::Offline));
  ApplyOnLoad(world, settings, manager->onlineScene);
  LogInfo("Offline match on " + manager->onlineScene + ".");
  return manager->StartHost(1, /*listen=*/false);
}

}  // namespace tanks
