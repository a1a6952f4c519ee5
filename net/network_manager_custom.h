// NetworkManagerCustom: the game's match connection manager. It admits joining players to a
// team with their chosen tank, drops what a leaving player carried and shrinks its team,
// and tells the host which tank and name this device joins with.
//
// It also chooses the battlefield a new match is played on: a random scene of the build whose
// file name starts with the game mode's name ("TDM_...", "CTF_...").
//
// The tank and the name come from the player's preferences (QX_activeTank, scrambled, and
// QX_playerName); `joinTankId` (>= 0) and `joinPlayerName` (not empty), which the program's
// --tank and --name fill, override them. A stored tank that cannot be read joins with tank 0,
// a missing name as "Player".
#pragma once

#include "match/game_types.h"
#include "net/join_message.h"
#include "net/tank_interest.h"
#include "platform/networking.h"

namespace tanks {

class NetworkManagerCustom : public platform::NetworkManager {
 public:
  static constexpr std::string_view kTypeName = "NetworkManagerCustom";

  int32_t joinTankId = -1;       // >= 0: overrides the stored tank
  std::string joinPlayerName;    // not empty: overrides the stored name
  GameMode gameMode = GameMode::TDM;
  // An online match this device creates is played on a dedicated server of the fleet instead
  // of hosted here (the program's setting "onlineHosting"; always so where the device cannot
  // host, see platform::CanHostMatches).
  bool dedicatedHosting = false;

  template <class B>
  static void Describe(B& t) {
    platform::NetworkManager::Describe(t);
    t.Field("joinTankId", &NetworkManagerCustom::joinTankId).Field("joinPlayerName", &NetworkManagerCustom::joinPlayerName)
        .Field("gameMode", &NetworkManagerCustom::gameMode);
  }

  NetworkManagerCustom();
  ~NetworkManagerCustom() override;

  // The battlefields of `mode` in build order: scenes whose file name (the last piece of the
  // path) starts with the mode's name, case-sensitively.
  static std::vector<std::string> SceneCandidates(const platform::Content& content, GameMode mode);
  // Picks one of the candidates of `gameMode` at random as the online scene. With none, logs
  // "No Scene for selected Game Mode found in Build Settings!", keeps the online scene and
  // returns false.
  bool ChooseScene();
  // ChooseScene, then, when the stored network mode is Online, asks the matchmaker for a new
  // match of the stored game mode that this device will host (OnMatchCreate), or, with
  // dedicated hosting, for a seat on a dedicated server, which it then joins. False when no
  // scene could be chosen.
  bool CreateMatch();

  // Raised when the matchmaker cannot list or create a match.
  static inline platform::Event<> connectionFailedEvent;
  // Why the last start failed, in the player's words, as connectionFailedEvent is raised.
  static inline std::string lastFailure;
  static void RaiseConnectionFailed(std::string why) {
    lastFailure = std::move(why);
    connectionFailedEvent.Raise();
  }
  static constexpr int kMatchListPageSize = 20;
  static constexpr int kOnlineJoinTries = 3;
  static constexpr double kOnlineConnectSeconds = 2.5;
  static constexpr double kOnlineWorldSeconds = 5.0;
  static constexpr const char* kNoOnlineMatchText = "No listed online match took this player in";
  // True while a listed match is being tried.
  bool joiningOnline() const { return !onlineCandidates_.empty(); }
  // The matchmaker domain of this device's matches: the stored game mode.
  int RequestDomain() const;
  // The matchmaker's answers (public so tests can play a matchmaker's part).
  void OnMatchList(bool success, const std::string& extendedInfo, const std::vector<platform::MatchInfo>* matches);
  void OnMatchCreate(bool success, const std::string& extendedInfo, const platform::MatchInfo& match);
  void OnMatchJoined(bool success, const std::string& extendedInfo, const platform::MatchInfo& match);
  // Makes `name` the online scene and its prefix the game mode; false (logged) when the build
  // has no battlefield of that name.
  bool UseMap(std::string_view name);

  // A dedicated server's next match: the battlefield after the current one among those of
  // `gameMode` (in build order, wrapping), loaded afresh with every client carried over.
  bool StartNextMatch() override;
  // A remote client that lost its host (or never got in) says why; unless the match had
  // ended, it goes back to the menu instead of staying in a dead battle.
  void OnClientDisconnect(platform::DisconnectReason reason) override;
  // A client stopped by anyone but the tries of listed matches ends those tries.
  void OnStopClient() override;

  // Starts a match in `mode` on the World's connection manager, as the menu's Play does:
  // Offline hosts with room for one connection and tells nobody; LAN looks for a host on the
  // local network (DiscoverNetwork); Online lists the matchmaker's matches of the stored game
  // mode and joins one with room, else creates one and hosts it. False (logged) when nothing
  // was started.
  //
  // Online, the listed matches with room are tried in the list's order, which is the
  // matchmaker's judgement (live hosts, ones whose players arrive, one address's many matches
  // after everyone else's): a listing is easily faked, so a match that does not take this
  // player in is left for the next. Each is given kOnlineConnectSeconds to answer and, once it
  // does, kOnlineWorldSeconds to put this player's tank in its world; after kOnlineJoinTries,
  // or the last listed one, this device says that none took the player in and creates a
  // match as it does when none has room.
  static bool StartMatch(platform::World& world, NetworkMode mode);
  // Listens for LAN hosts for kListenSeconds. Every host heard within kCollectSeconds of the
  // first is a candidate (an announcement is easily forged: one device may announce hosts
  // that are not there, or that never send a world); they are tried in turn, each given
  // kWorldSeconds to put this player's tank in its world. With none heard, or none that does,
  // stops listening, waits kPauseSeconds, then hosts the online scene and announces it.
  bool DiscoverNetwork();
  static constexpr double kListenSeconds = 8.0;
  static constexpr double kPauseSeconds = 0.5;
  static constexpr double kCollectSeconds = 1.5;
  static constexpr double kWorldSeconds = 4.0;
  enum class DiscoveryStep { Idle, Listening, Joining, Pausing };
  DiscoveryStep discoveryStep() const { return discoveryStep_; }
  // The discovery heard a LAN host announce itself at `host` (its game's address and port).
  void OnLanHostHeard(const platform::NetAddress& host);

  JoinMessage GetJoinMessage() const;
  std::vector<uint8_t> PlayerRequestMessage() override { return GetJoinMessage().Encode(); }

  void OnServerAddPlayer(platform::ConnectionId conn, int slot, platform::NetReader* extraMessage) override;
  // Raised on the host as a player's tank is admitted, before its team is chosen: a hosted
  // match's bot spawner makes room for it there, so the player goes where the bot left.
  platform::Event<> playerTankJoining;
  void OnServerDisconnect(platform::ConnectionId conn) override;
  void OnServerConnectionBroken(platform::ConnectionId conn) override;
  void OnServerHeldObjectsExpired(std::span<const platform::NetObjectId> objects) override;

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

  // A page (on WebSocket) lost its host and follows the device the others elected: set by
  // the migration manager, cleared once a host takes this device in. The page cannot always
  // follow: the new host may take no WebSocket players, or be out of a browser's reach.
  void FollowingNewHost() { followingNewHost_ = clientWebSocket; }
  static constexpr std::string_view kNewHostTakesNoPageText =
      "The match moved to a new host that takes no players from a browser.";
  void OnClientConnect(platform::ConnectionId conn) override;

 private:
  bool followingNewHost_ = false;
  // Starts the client towards an online match the matchmaker named.
  bool JoinOnline(const platform::MatchInfo& match);
  // Asks the matchmaker for the next listed match to try; tells the player when none is left.
  void JoinNextOnline();
  // Follows the client started towards a listed match (from Update).
  void WatchOnlineCandidate();
  void LeaveOnlineCandidate();
  std::vector<platform::MatchInfo> onlineCandidates_;  // the listed matches with room, in order
  size_t onlineNext_ = 0;
  bool onlineClientRunning_ = false;  // the client towards onlineCandidates_[onlineNext_ - 1]
  bool onlineAnswered_ = false;       // that host answered
  double onlineDeadline_ = 0.0;
  bool candidateRefused_ = false;  // the candidate host turned this client away
  int ownPort_ = 0;                // the port this device hosts on, while candidates are tried
  // Tries the next LAN candidate; false when none is left.
  bool JoinNextLanHost();
  DiscoveryStep discoveryStep_ = DiscoveryStep::Idle;
  double discoveryStepEnd_ = 0.0;
  std::vector<platform::NetAddress> lanHosts_;  // heard while listening, in the order heard
  size_t lanNext_ = 0;
  bool leavingLanCandidate_ = false;  // a candidate that failed is being left: no menu for it
  struct PoolBridge;
  std::unique_ptr<PoolBridge> poolBridge_;
  // Tells this host's pose relay what each player looks at (tank_interest.h).
  std::unique_ptr<TankInterest> tankInterest_;
};

}  // namespace tanks
