// BotSpawner: fills an offline match with bot tanks. A networked object of a battlefield
// scene; it acts only when the stored network mode (the integer preference
// "QX_networkMode", read from the World's PreferenceStore) is Offline, and otherwise switches
// itself off as soon as it is created. In an offline match it waits one second after the
// scene starts, then adds `maxBots` bots one every 0.25 s, each to the team with the fewest
// members at that moment. Bots respawn by themselves; the spawner never adds or removes
// bots later. Main thread only; the host spawns, as bots exist only on the host.
#pragma once

#include <vector>

#include "platform/networking.h"

namespace tanks {

class BotSpawner : public platform::NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "BotSpawner";
  static constexpr int32_t kOfflineMode = 2;  // NetworkMode::Offline as stored
  static constexpr double kFirstDelay = 1.0;  // seconds after the scene starts
  static constexpr double kInterval = 0.25;   // seconds between two bots

  int32_t maxBots = 0;
  std::vector<const platform::Template*> templates;

  template <class B>
  static void Describe(B& t) {
    t.Field("maxBots", &BotSpawner::maxBots).Field("templates", &BotSpawner::templates);
  }

  void Awake() override;
  void Start() override;

  // The stored network mode the spawner goes by: the World's PreferenceStore, 0 when the
  // World has none or the key is missing.
  static int32_t StoredNetworkMode(const platform::World& world);
  // Host: adds one bot of a random template to the currently smallest team.
  void AddBot();

 private:
  platform::Routine SpawnRoutine();
};

}  // namespace tanks
