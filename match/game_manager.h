// GameManager: the match object. One per battlefield scene, a networked scene object that
// exists on the host and on every client.
//
// The host owns the match state — players per team (`size`), team scores (`score`) and the
// buffered states of carried or dropped collectibles (`collects`) — and applies the rules:
// which team a newcomer joins, where a tank spawns, how kills and captures score, and when
// the match is over. Clients hold replicated copies for the HUD and to restore collectibles.
// The local player's death, respawn countdown and game-over sequence run here as well, on
// every device that has a local tank.
// Main thread only; only the host writes the lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "account/cloud_paths.h"
#include "match/game_types.h"
#include "platform/ads.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "platform/networking.h"
#include "ui/ui_game.h"

namespace platform {
class Collider;
}

namespace tanks {

class Player;

using SyncListCollectibles = platform::SyncList<CollectibleState, CollectibleStateCodec>;

class GameManager : public platform::NetworkBehaviour {
 public:
  static constexpr std::string_view kTypeName = "GameManager";
  static constexpr int32_t kSizeListId = 557938622;
  static constexpr int32_t kScoreListId = 116039285;
  static constexpr int32_t kCollectsListId = -668715578;
  static constexpr uint32_t kRpcHostLeaving = 2816493021u;
  // Seconds the "host has left" message stays up before the main menu comes back.
  static constexpr double kHostGoneSeconds = 2.5;
  static constexpr std::string_view kHostLeftText = "The host has left the match.";

  // --- scene data
  GameMode gameMode = GameMode::TDM;
  UIGame* ui = nullptr;
  std::vector<Team> teams;
  int32_t maxScore = 1;
  int32_t respawnTime = 5;  // seconds
  bool friendlyFire = true;

  // --- state
  Player* localPlayer = nullptr;
  platform::SyncListInt size{kSizeListId, "size", 0x01u};
  platform::SyncListInt score{kScoreListId, "score", 0x02u};
  SyncListCollectibles collects{kCollectsListId, "collects", 0x04u};
  int32_t theGold = 0;  // the last gold balance heard from the player database
  platform::AuthService* auth = nullptr;
  std::optional<platform::AuthUser> signedInUser;

  template <class B>
  static void Describe(B& t) {
    t.Field("gameMode", &GameManager::gameMode)
        .Field("ui", &GameManager::ui)
        .Field("maxScore", &GameManager::maxScore)
        .Field("respawnTime", &GameManager::respawnTime)
        .Field("friendlyFire", &GameManager::friendlyFire)
        .StructList("teams", &GameManager::teams, [](auto& s) {
          s.Field("name", &Team::name).Field("material", &Team::material).Field("spawn", &Team::spawn);
        });
  }

  // The current match object of this World (the last one created), or null.
  static GameManager* GetInstance(const platform::World& world);
  // True when this device is the host of the current match.
  static bool isMaster(const platform::World& world);

  // Whether `teamIndex` names one of this match's teams (every use of an index checks here).
  bool IsTeam(int teamIndex) const { return teamIndex >= 0 && static_cast<size_t>(teamIndex) < teams.size(); }
  // Host: a tank joined (+1) or left (-1) team `teamIndex`; its head count and the HUD follow.
  // Nothing happens for an index the head counts do not have.
  void ChangeTeamSize(int teamIndex, int delta);
  int GetTeamFill() const;
  // A point of the team's spawn where no other tank stands: a random point of its area, else
  // the first free point of a grid over the area, else the nearest free ring around it (clear
  // of walls). `self`, the tank being placed, does not count as standing in its own way.
  platform::Vec3 GetSpawnPosition(int teamIndex, const platform::Object* self = nullptr);
  // The box GetSpawnPosition picks from (a point for a spawn without a box); false for a team
  // without a spawn.
  bool GetSpawnArea(int teamIndex, platform::Vec3& lo, platform::Vec3& hi) const;
  void AddScore(ScoreType scoreType, int teamIndex);
  // Host: captures scored by team `teamIndex` in this match (for reports; not replicated).
  int32_t Captures(int teamIndex) const;
  // Host: the kind of the last score added (a match that is over ended by it).
  ScoreType lastScoreType() const { return lastScoreType_; }
  // True once a team has reached maxScore, and from this device's game over on for good.
  bool IsGameOver() const;
  int AddBufferedCollectible(uint32_t id, const platform::Vec3& position, uint32_t carrierId);
  void OnCollectibleStateChanged(platform::SyncListOp op, int index);
  // Host: every collectible carried below `tank` (a flag) is recorded as lying at the tank's
  // position and applied at once.
  void DropCarriedCollectibles(platform::Object& tank);

  // --- what every device is told
  // A tank was destroyed (every device, from its respawn call): the kill feed, and on a
  // client the kills and deaths tallies the scoreboard shows (the host counts its own).
  void OnTankDestroyed(Player& victim, Player* killer);
  // Host, leaving on purpose: tells every client that the match ends with it.
  void RpcHostLeaving();
  // The host is gone (it left, or this device lost it for good): `text` on the HUD, then the
  // main menu after kHostGoneSeconds. Once per match; true when the menu is on its way.
  void HostGone(const std::string& text);
  bool hostGone() const { return hostGone_; }
  static void RegisterNetworking();

  // --- local match flow (death, respawn countdown, game over)
  void DisplayDeath(bool skipAd);
  // An advertisement shown at the death ended: failed goes on with the death text and the
  // countdown, skipped or finished respawns at once. Ignored once the match is over (the
  // final menu's advertisement must not restart the death sequence).
  void HandleAdResult(platform::AdResult result);
  void AuthStateChanged();
  void HandleValueChanged(const platform::DataResult& change);
  void DisplayGameOver(int teamIndex);
  // Seconds left on the respawn countdown (0 when none runs).
  double respawnCountdownLeft() const;
  // True on this device once the game-over sequence started; the reward it computed.
  bool gameOverShown() const { return gameOver_; }
  int32_t lastReward() const { return lastReward_; }
  // The most of the first team's score that the game-over reward counts.
  static constexpr int32_t kRewardedScoreCap = 20;
  platform::Object* LocalPlayerObject() const;

  void Awake() override;
  void Start() override;
  void OnStartServer() override;
  void OnStartClient() override;
  // A client back at a new host gets the match's lists afresh: flags carried or lying move
  // as they say (a tank of the old host may no longer carry what this copy shows).
  void PreStartClient() override;
  void OnDestroy() override;

 private:
  // Whether a tank (other than `self`) stands within a tank's reach of this ground point:
  // by the tanks' own positions, which a tank placed earlier this frame already has, and by
  // the physics bodies on the tank layer.
  // `reach`: the footprint radius of the tank being placed.
  bool TankNear(const platform::Vec3& point, const platform::Object* self, float reach);
  // Whether a tank of footprint radius `reach` placed here would stand in a wall.
  bool WallNear(const platform::Vec3& point, float reach);
  // Half the ground diagonal of a tank's box: no turn of it reaches further from its centre.
  static float FootprintRadius(const platform::Object& tank);
  platform::Routine RecountTeamSizes();
  platform::Routine SpawnRoutine();
  platform::Routine GameOverRoutine(int teamIndex, int32_t reward);
  // After an advertisement that replaced the countdown: asks once more when the countdown
  // would have ended, should the host have refused the early respawn.
  platform::Routine RespawnFallback();
  platform::Routine BackToMenu();
  // The flag messages: one per change of a flag's state, however often it is applied.
  void AnnounceCollectible(const CollectibleState& state, int flagTeam);
  struct Announced {
    uint32_t objId = 0;
    uint32_t targetId = 0;
    int kind = -1;  // 0 at home, 1 carried, 2 lying
  };
  std::vector<Announced> announced_;
  bool hostGone_ = false;
  double deathShownAt_ = 0.0;
  void ForgetAccount();
  double countdownEnd_ = 0.0;
  platform::SubscriptionId adResults_ = 0;
  platform::SignInFollower signIn_;
  platform::ListenerId goldListener_ = 0;
  bool countdownRunning_ = false;
  bool gameOver_ = false;
  bool clientStarted_ = false;
  std::vector<int32_t> captures_;
  ScoreType lastScoreType_ = ScoreType::Kill;
  int32_t lastReward_ = 0;
  // The probe for a tank at a spawn point: a ball at a tank's mid-height, a little wider than
  // half a tank, so neighbours may stand close but not inside each other.
  static constexpr float kSpawnProbeHeight = 0.65f;
  static constexpr float kSpawnProbeRadius = 0.9f;
  // The footprint radius assumed for a tank of unknown size (the heavy tank's), and the room
  // kept between two tanks placed side by side or between a tank and a wall.
  static constexpr float kLargestFootprint = 2.1f;
  static constexpr float kSpawnGap = 0.2f;
  std::vector<Player*> tankScratch_;
  // Reused by spawn-point and kill handling, which then allocate nothing after the first use.
  std::vector<platform::Collider*> spawnScratch_;
  std::vector<platform::NetworkIdentity*> carriedScratch_;
};

}  // namespace tanks
