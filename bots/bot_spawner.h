// BotSpawner: fills a match with bot tanks. A networked object of a battlefield scene.
// Offline: it acts only when the stored network mode (the integer preference
// "QX_networkMode", read from the World's PreferenceStore) is Offline, and otherwise switches
// itself off as soon as it is created. In an offline match it waits one second after the
// scene starts, then adds `maxBots` bots one every 0.25 s, each to the team with the fewest
// members at that moment, and never adds or removes bots later.
// Hosted: when the World holds a HostedBots (the operator's choice), the stored mode does not
// count: after the same first second it keeps the match at HostedBots::tanks tanks, adding a
// bot every 0.25 s while there are fewer, and takes a bot out for each player who joins. Bots respawn by themselves. Main thread only; bots exist only on the host.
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
  void OnDestroy() override;

  // The stored network mode the spawner goes by: the World's PreferenceStore, 0 when the
  // World has none or the key is missing.
  static int32_t StoredNetworkMode(const platform::World& world);
  // Host: adds one bot of a random template to the currently smallest team.
  void AddBot();


 private:
  platform::Routine SpawnRoutine();
  platform::Routine FillRoutine(int32_t tanks);
  // The bots this spawner added that are still in the match (dropping any that are gone).
  std::vector<platform::Object*> LiveBots();
  // Host, as a player's tank is admitted: when the match already has as many tanks as the
  // operator asked for, one bot leaves, from the biggest team (of those, the one with the
  // most bots), and the player then takes its place on the emptiest team.
  void MakeRoom(int32_t tanks);

  std::vector<platform::ObjectId> added_;
  platform::SubscriptionId joinedToken_ = 0;
};

}  // namespace tanks
