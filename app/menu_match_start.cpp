#include "app/menu_match_start.h"

#include <memory>

#include "app/offline_match.h"
#include "app/world_preferences.h"
#include "net/network_manager_custom.h"
#include "storage/prefs_keys.h"
#include "ui/match_starter.h"
#include "ui/ui_main.h"

namespace tanks {
namespace {

// A page can neither send nor hear the UDP broadcasts of LAN discovery: it refuses LAN plainly,
// with the menu's connection error, instead of listening for hosts it can never hear and then
// hosting a match no other device could find. (Online it asks the matchmaker like any device.)
#ifdef __EMSCRIPTEN__
constexpr bool kLanMatches = false;
#else
constexpr bool kLanMatches = true;
#endif

// Also shows the menu's connection error when the matchmaker refuses to list or create.
struct MatchStarterHolder : platform::WorldSystem {
  MatchStarter starter;
  platform::SubscriptionId failedToken = 0;
  ~MatchStarterHolder() override { NetworkManagerCustom::connectionFailedEvent.Remove(failedToken); }
};

}  // namespace

void ProvideMenuMatchStart(platform::World& world, const OfflineMatchSettings& base) {
  auto holder = std::make_unique<MatchStarterHolder>();
  holder->starter.start = [&world, base](NetworkMode mode) {
    platform::PreferenceStore& prefs = PreferencesOf(world);
    const bool ctf = prefs.GetInt(PrefsKeys::gameMode) == static_cast<int32_t>(GameMode::CTF);
    if (mode == NetworkMode::LAN || mode == NetworkMode::Online) {
      if (mode == NetworkMode::LAN && !kLanMatches) {
        platform::LogWarning("A LAN match cannot be played from the page (it needs UDP broadcasts); choose Offline or Online in the settings.");
        return false;
      }
      auto* manager = dynamic_cast<NetworkManagerCustom*>(platform::NetworkManager::Singleton(world));
      if (manager) manager->gameMode = ctf ? GameMode::CTF : GameMode::TDM;
      return NetworkManagerCustom::StartMatch(world, mode);
    }
    if (mode != NetworkMode::Offline) {
      platform::LogWarning("Unknown network mode " + std::to_string(static_cast<int32_t>(mode)) + ": no match started.");
      return false;
    }
    OfflineMatchSettings settings = base;
    settings.mode = ctf ? "CTF" : "TDM";
    settings.map.clear();
    const bool started = StartOfflineMatch(world, settings);
    // The stored mode is Offline already; the run-only override must not hide a later choice.
    prefs.ClearOverrides();
    return started;
  };
  holder->failedToken = NetworkManagerCustom::connectionFailedEvent.Add([&world] {
    if (auto* menu = world.FindComponent<UIMain>()) menu->OnConnectionError(NetworkManagerCustom::lastFailure);
  });
  auto* owned = static_cast<MatchStarterHolder*>(world.OwnSystem(std::move(holder)));
  world.ClaimInstance(&owned->starter, platform::InstancePolicy::FirstWins);
}

}  // namespace tanks
