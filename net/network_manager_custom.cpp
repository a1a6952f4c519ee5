/*
 * Gets this device into a match, by hosting one or joining another's, and on the host gives each
 * accepted player a tank. StartMatch picks the route: offline hosts at once, LAN runs a small
 * state machine in Update, and online tries listed matches in turn through matchmaker callbacks.
 * Both searches count an attempt as won only once GameManager has a local player. The flags of a
 * running attempt also decide whether a disconnect is shown or just moves the search on. The
 * server callbacks keep GameManager's head counts and carried flags in step as tanks come and go.
 */
#include "net/network_manager_custom.h"

#include <algorithm>
#include <charconv>

#include "combat/player.h"
#include "match/game_manager.h"
#include "net/network_discovery_custom.h"
#include "pickups/pool_network.h"
#include "platform/preferences.h"
#include "storage/encryptor.h"
#include "storage/prefs_keys.h"
#include "ui/ui_game.h"

namespace tanks {

using namespace platform;

// Makes the World's pools the source of networked templates' instances on clients.
struct NetworkManagerCustom::PoolBridge {
  // The World is given the address of this member, and a lambda below captures `this`, so a bridge
  // must stay at one place in memory from Install to Uninstall. The manager therefore holds it
  // through a pointer.
  PoolNetworkHooks hooks;
  World& world;
  explicit PoolBridge(World& w) : world(w) {
    hooks.hasNetworkIdentity = [](const Template& t) { return t.RootHasComponent("NetworkIdentity"); };
    hooks.registerSpawnHandlers = [this](const AssetId& id, PoolNetworkHooks::SpawnHandler spawn,
                                         PoolNetworkHooks::UnspawnHandler unspawn) {
      // The pools' unspawn handler takes a pointer and the network's a reference, so a small
      // lambda adapts one to the other and owns the moved handler.
      NetworkSystem::Of(world).RegisterSpawnHandler(
          id, std::move(spawn), [unspawn = std::move(unspawn)](Object& o) { unspawn(&o); });
    };
    PoolNetworkHooks::Install(world, &hooks);
  }
  ~PoolBridge() { PoolNetworkHooks::Uninstall(world, &hooks); }
};

// Both are defaulted here rather than in the header because PoolBridge is a complete type only in
// this file, and destroying the owning pointer to it needs the complete type.
NetworkManagerCustom::NetworkManagerCustom() = default;
NetworkManagerCustom::~NetworkManagerCustom() = default;

void NetworkManagerCustom::Awake() {
  NetworkManager::Awake();
  // Going on would install a second set of pool hooks in a World that the surviving manager
  // already serves.
  if (object().destroyed()) return;  // a duplicate removed itself
  poolBridge_ = std::make_unique<PoolBridge>(world());
  tankInterest_ = std::make_unique<TankInterest>(world());
}

// True means that the chosen route has started, not that a match is running: on LAN the search has
// begun, and online the list request is out. What follows is reported through the log and the
// connection-failed event.
bool NetworkManagerCustom::StartMatch(World& world, NetworkMode mode) {
  auto* manager = dynamic_cast<NetworkManagerCustom*>(NetworkManager::Singleton(world));
  if (!manager) {
    LogError("The connection manager is not a NetworkManagerCustom: cannot start a match.");
    return false;
  }
  switch (mode) {
    case NetworkMode::Offline:
      // Called here for its choice of battlefield. CreateMatch asks the matchmaker only when the
      // stored network mode is Online; it reads that preference, not this method's `mode`.
      manager->CreateMatch();
      return manager->StartHost(1, /*listen=*/false);
    case NetworkMode::LAN:
      // Without a battlefield of the mode, the scene chosen before is played.
      manager->CreateMatch();
      return manager->DiscoverNetwork();
    case NetworkMode::Online: {
      if (!manager->StartMatchMaker()) return false;
      LogInfo("Looking for an online match on " + manager->matchmakerUrl + "...");
      // The answer arrives later in OnMatchList, which either starts trying candidates or creates
      // a match. The callback holds the plain manager pointer.
      manager->matchMaker()->ListMatches(
          0, kMatchListPageSize, "", manager->RequestDomain(),
          [manager](bool success, const std::string& info, const std::vector<MatchInfo>* matches) {
            manager->OnMatchList(success, info, matches);
          });
      return true;
    }
  }
  // Reached only by a mode value outside the enum, since each named mode returns above.
  return false;
}

bool NetworkManagerCustom::DiscoverNetwork() {
  auto* discovery = object().GetComponent<NetworkDiscoveryCustom>();
  if (!discovery) {
    LogError("The connection manager has no NetworkDiscoveryCustom beside it: cannot look for LAN matches.");
    return false;
  }
  if (!discovery->Initialize() || !discovery->StartAsClient()) return false;
  LogInfo("Looking for a LAN match...");
  // The list and its index are reset together: lanNext_ is the next host to try, so while one is
  // being joined it is lanHosts_[lanNext_ - 1].
  lanHosts_.clear();
  lanNext_ = 0;
  discoveryStep_ = DiscoveryStep::Listening;
  discoveryStepEnd_ = world().unscaledTime() + kListenSeconds;
  return true;
}

// The LAN steps run Listening, then Joining for each host heard, or Pausing and then hosting when
// there is none. discoveryStepEnd_ is the one deadline all steps share, so whoever changes the
// step must also set the deadline. Idle ignores it.
void NetworkManagerCustom::Update() {
  NetworkManager::Update();
  if (onlineClientRunning_) WatchOnlineCandidate();
  auto* discovery = object().GetComponent<NetworkDiscoveryCustom>();
  // A LAN host that stopped hosting stops telling others about its match.
  if (discovery && discovery->isServer() && !network().serverActive()) discovery->StopBroadcast();
  if (discoveryStep_ == DiscoveryStep::Joining) {
    // The candidate is the match once this player's tank is in its world.
    const GameManager* gm = GameManager::GetInstance(world());
    if (network().clientActive() && gm && gm->localPlayer) {
      LogInfo("Joined the LAN match at " + lanHosts_[lanNext_ - 1].ToString() + ".");
      discoveryStep_ = DiscoveryStep::Idle;
      lanHosts_.clear();
      return;
    }
    // Waits only while the client is still running. One that has already stopped moves on at once
    // instead of sitting out the rest of the time.
    if (network().clientActive() && world().unscaledTime() < discoveryStepEnd_) return;
    LogWarning("The LAN host at " + lanHosts_[lanNext_ - 1].ToString() + " did not take this player into its match within " +
               std::to_string(static_cast<int>(kWorldSeconds)) + " s: trying the next.");
    if (network().clientActive()) {
      // OnClientDisconnect reads this flag, so that leaving a failed candidate on purpose shows
      // the player no message and does not bring up the menu.
      leavingLanCandidate_ = true;
      StopClient();
      leavingLanCandidate_ = false;
    }
    // On success the step stays Joining with a new deadline and the next host as the current one.
    if (JoinNextLanHost()) return;
    lanHosts_.clear();
    LogInfo("No LAN match took this player in: hosting one.");
    if (world().activeScene() != 0) world().LoadScene(0);  // a candidate's battlefield goes
    discoveryStep_ = DiscoveryStep::Pausing;
    discoveryStepEnd_ = world().unscaledTime() + kPauseSeconds;
    return;
  }
  if (discoveryStep_ == DiscoveryStep::Listening && !lanHosts_.empty() && discovery && discovery->isClient() &&
      world().unscaledTime() >= discoveryStepEnd_) {
    // Listening ends before the first join, so no further announcements are gathered while the
    // hosts already heard are tried.
    discovery->StopBroadcast();
    if (JoinNextLanHost()) return;
  }
  // From here on a step's time is up: either Listening heard nobody or Pausing is over.
  if (discoveryStep_ == DiscoveryStep::Idle || world().unscaledTime() < discoveryStepEnd_) return;
  if (discoveryStep_ == DiscoveryStep::Listening) {
    // This device may have taken over a match meanwhile, and announce it itself now.
    if (!discovery || !discovery->running() || discovery->isServer()) {
      discoveryStep_ = DiscoveryStep::Idle;
      return;
    }
    discovery->StopBroadcast();
    LogInfo("No LAN match found: hosting one.");
    discoveryStep_ = DiscoveryStep::Pausing;
    discoveryStepEnd_ = world().unscaledTime() + kPauseSeconds;
    return;
  }
  // Set before StartHost, so that a failed start is logged once and not repeated on every frame.
  discoveryStep_ = DiscoveryStep::Idle;
  if (!StartHost()) {
    LogError("Could not host a LAN match on port " + std::to_string(networkPort) + ".");
    return;
  }
  // Announces the port the running server reports, because listeners join at the port carried by
  // the announcement.
  if (discovery) discovery->StartAsServer(network().serverPort());
  LogInfo("Hosting a LAN match on " + onlineScene + ", port " + std::to_string(network().serverPort()) + ".");
}

void NetworkManagerCustom::OnLanHostHeard(const NetAddress& host) {
  // Announcements count only during Listening. Later ones would grow the list while its entries
  // are being tried.
  if (discoveryStep_ != DiscoveryStep::Listening) return;
  if (std::find(lanHosts_.begin(), lanHosts_.end(), host) != lanHosts_.end()) return;
  if (lanHosts_.size() >= 16) return;  // a flood of forged hosts is not tried without end
  LogInfo("LAN host heard at " + host.ToString() + ".");
  // The first one heard starts a short window for the others, whatever forged ones say.
  if (lanHosts_.empty()) discoveryStepEnd_ = std::min(discoveryStepEnd_, world().unscaledTime() + kCollectSeconds);
  // Added after the window was shortened, since an empty list is what marks the first host. The
  // earlier end wins: with listening due to end at 20 and the collecting window at 13, the step
  // ends at 13. With the window at 22 it still ends at 20.
  lanHosts_.push_back(host);
}

// Starts a client towards the next host that lets one start, skipping those where StartClient
// fails at once. False means the list is used up. The index moves on before each try, so no host
// is tried twice in one search.
bool NetworkManagerCustom::JoinNextLanHost() {
  while (lanNext_ < lanHosts_.size()) {
    const NetAddress host = lanHosts_[lanNext_++];
    // The first part of the dotted text is the highest byte: a top byte of 0xC0 is printed first,
    // as 192.
    const uint32_t ip = host.ipv4;
    networkAddress = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
                     std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
    // The announcement says where the host's game listens; on one machine hosts differ by port.
    networkPort = host.port;
    LogInfo("LAN host found at " + host.ToString() + ": joining.");
    if (!StartClient()) continue;
    discoveryStep_ = DiscoveryStep::Joining;
    discoveryStepEnd_ = world().unscaledTime() + kWorldSeconds;
    return true;
  }
  return false;
}

void NetworkManagerCustom::OnDestroy() {
  // Torn down in the reverse order of Awake and before the base class. Resetting the bridge
  // uninstalls its hooks, so the World keeps no pointer into freed memory.
  tankInterest_.reset();
  poolBridge_.reset();
  NetworkManager::OnDestroy();
}

// Battlefields of a mode are found by the file part of the scene path, while the scene's name is
// what is returned. With the prefix "TDM", the path "maps/TDM_Ice" has its last slash at 4, so
// "TDM_Ice" is compared and matches; a folder called TDM does not count. The result keeps the
// build's scene order, which StartNextMatch steps through.
std::vector<std::string> NetworkManagerCustom::SceneCandidates(const Content& content, GameMode mode) {
  const std::string_view prefix = GameModeName(mode);
  std::vector<std::string> out;
  // Every file name starts with an empty prefix, so without this each scene, the menu included,
  // would count as a battlefield.
  if (prefix.empty()) return out;
  for (int i = 0; i < content.sceneCount(); ++i) {
    const SceneInfo* scene = content.Scene(i);
    const size_t slash = scene->path.rfind('/');
    const std::string_view file =
        slash == std::string::npos ? std::string_view(scene->path) : std::string_view(scene->path).substr(slash + 1);
    if (file.starts_with(prefix)) out.push_back(scene->name);
  }
  return out;
}

// False only when the mode has no battlefield. True does not promise a matchmaker request: outside
// Online mode, choosing the scene is all that happens here.
bool NetworkManagerCustom::CreateMatch() {
  if (!ChooseScene()) return false;
  const auto* prefs = world().Instance<PreferenceStore>();
  if (!prefs || prefs->GetInt(PrefsKeys::networkMode) != static_cast<int32_t>(NetworkMode::Online)) return true;
  if (!StartMatchMaker()) return true;
  CreateMatchRequest request;
  // A device that cannot host asks for a dedicated server. OnMatchCreate then joins the seat it is
  // given instead of starting a host.
  request.dedicated = dedicatedHosting || !CanHostMatches();
  request.version = NetworkProtocolId();
  request.size = matchSize;
  request.advertised = true;
  // Other players are sent to this port, so networkPort must be this device's own again by now.
  // JoinNextOnline restores it before it comes here.
  request.hostPort = networkPort;
  request.domain = RequestDomain();
  matchMaker()->CreateMatch(request, [this](bool success, const std::string& info, const MatchInfo& match) {
    OnMatchCreate(success, info, match);
  });
  return true;
}

// The stored game mode separates the matches of one mode from those of another. Listing, joining
// and creating all use this value, so a created match is found by searches for the same mode.
// Without preferences it is 0, TDM.
int NetworkManagerCustom::RequestDomain() const {
  const auto* prefs = world().Instance<PreferenceStore>();
  return prefs ? prefs->GetInt(PrefsKeys::gameMode) : 0;
}

void NetworkManagerCustom::OnMatchList(bool success, const std::string& info, const std::vector<MatchInfo>* matches) {
  if (!success) {
    LogWarning("The matchmaker could not list matches: " + info);
    RaiseConnectionFailed("The matchmaker could not list matches: " + info);
    return;
  }
  if (!matches) return;
  // A new list starts the tries afresh. As with the LAN hosts, onlineNext_ is the next entry and
  // the current candidate is the one before it.
  onlineCandidates_.clear();
  onlineNext_ = 0;
  ownPort_ = networkPort;  // joining a candidate points networkPort at it
  // A page reaches only hosts that accept WebSockets.
  for (const MatchInfo& m : *matches)
    if (m.players < m.size && (!webSocketOnly || m.webPort != 0)) onlineCandidates_.push_back(m);
  if (onlineCandidates_.empty()) {
    LogInfo("No online match with room: creating one.");
    CreateMatch();
    return;
  }
  JoinNextOnline();
}

void NetworkManagerCustom::JoinNextOnline() {
  // Cleared while the matchmaker's answer is awaited: Update must not judge a candidate that has
  // no client running yet. OnMatchJoined sets it again.
  onlineClientRunning_ = false;
  if (onlineNext_ >= onlineCandidates_.size() || onlineNext_ >= static_cast<size_t>(kOnlineJoinTries)) {
    // Kept for the log line, as the index is reset before that is written.
    const size_t tried = onlineNext_;
    onlineCandidates_.clear();
    onlineNext_ = 0;
    // Whoever lists matches that take nobody in must not keep players from playing: this
    // device starts a match of its own, which the next players find before those.
    LogWarning(std::string(kNoOnlineMatchText) + " (" + std::to_string(tried) + " tried): creating one.");
    if (world().activeScene() != 0) world().LoadScene(0);  // a candidate's battlefield goes
    // Joining a candidate overwrote the port and perhaps switched to WebSocket. Both are put back
    // first, because CreateMatch advertises networkPort.
    networkPort = ownPort_;
    clientWebSocket = false;
    CreateMatch();
    return;
  }
  const MatchInfo& chosen = onlineCandidates_[onlineNext_++];
  LogInfo("Joining online match " + std::to_string(chosen.networkId) + " (" + std::to_string(chosen.players) + "/" +
          std::to_string(chosen.size) + " players).");
  matchMaker()->JoinMatch(chosen.networkId, RequestDomain(),
                          [this](bool ok, const std::string& why, const MatchInfo& match) { OnMatchJoined(ok, why, match); });
}

// Called only while onlineClientRunning_ is set, which means a candidate was taken from the list,
// so onlineNext_ is at least 1 here.
void NetworkManagerCustom::WatchOnlineCandidate() {
  NetworkSystem& net = network();
  const MatchInfo& match = onlineCandidates_[onlineNext_ - 1];
  // The candidate is the match once this player's tank is in its world.
  const GameManager* gm = GameManager::GetInstance(world());
  if (net.clientActive() && gm && gm->localPlayer) {
    // Logged before the list is cleared, as `match` refers to an entry in it.
    LogInfo("Joined online match " + std::to_string(match.networkId) + ".");
    onlineCandidates_.clear();
    onlineClientRunning_ = false;
    return;
  }
  const double now = world().unscaledTime();
  // A candidate has two time limits in turn: one to connect, set in OnMatchJoined, and one to
  // bring the tank into the world. If the host answers at 12, the limit becomes 12 +
  // kOnlineWorldSeconds, whatever was left of the first. The flag lets this happen once, or the
  // deadline would move on every frame.
  if (net.clientConnected() && !onlineAnswered_) {
    onlineAnswered_ = true;
    onlineDeadline_ = now + kOnlineWorldSeconds;
  }
  if (net.clientActive() && !candidateRefused_ && now < onlineDeadline_) return;
  LogWarning("The online match " + std::to_string(match.networkId) + " at " + match.address + ":" +
             std::to_string(match.port) + (candidateRefused_ ? " turned this player away" : " did not take this player in in time") +
             ": trying the next listed match.");
  LeaveOnlineCandidate();
  JoinNextOnline();
}

void NetworkManagerCustom::LeaveOnlineCandidate() {
  // Cleared before StopClient. OnStopClient would otherwise take this for a stop from outside and
  // empty the list that JoinNextOnline is about to use.
  onlineClientRunning_ = false;
  candidateRefused_ = false;
  StopClient();  // also ends any attempt at it again
}

void NetworkManagerCustom::OnMatchCreate(bool success, const std::string& info, const MatchInfo& match) {
  if (!success) {
    LogWarning("The matchmaker could not create a match: " + info);
    RaiseConnectionFailed("The matchmaker could not create a match: " + info);
    return;
  }
  // A seat on a dedicated server is joined without the candidate watch: onlineClientRunning_ stays
  // false, so a disconnect reaches the player through the ordinary messages.
  if (match.dedicated) {
    LogInfo("The matchmaker gave this device a seat on dedicated server " + std::to_string(match.networkId) + ".");
    JoinOnline(match);
    return;
  }
  LogInfo("Created online match " + std::to_string(match.networkId) + ": hosting " + onlineScene + " on port " +
          std::to_string(networkPort) + ".");
  // A host that cannot start is unlisted again on the next frame (NetworkManager::Update).
  if (!StartHost()) LogError("Could not host the online match on port " + std::to_string(networkPort) + ".");
}

void NetworkManagerCustom::OnMatchJoined(bool success, const std::string& info, const MatchInfo& match) {
  if (!joiningOnline()) {
    // Not one of the listed matches being tried (the tries ended meanwhile).
    if (success) LogInfo("The matchmaker's answer for match " + std::to_string(match.networkId) + " came too late.");
    return;
  }
  if (!success) {
    LogWarning("The matchmaker could not join the match: " + info);
    JoinNextOnline();
    return;
  }
  // An address that cannot even be tried costs no waiting time; the next candidate follows at
  // once.
  if (!JoinOnline(match)) {
    JoinNextOnline();
    return;
  }
  // The watch starts only after the client has started, with the flags of the previous candidate
  // reset. A leftover refusal would make WatchOnlineCandidate drop this one on its first look.
  onlineClientRunning_ = true;
  onlineAnswered_ = false;
  candidateRefused_ = false;
  onlineDeadline_ = world().unscaledTime() + kOnlineConnectSeconds;
}

bool NetworkManagerCustom::JoinOnline(const MatchInfo& match) {
  networkAddress = match.address;
  networkPort = match.port;
  if (webSocketOnly) {
    if (match.webPort == 0) {
      LogError("The online match at " + match.address + " accepts no WebSocket players; a page cannot join it.");
      // Among listed matches the next is tried; a seat handed out is the only one there is.
      if (!joiningOnline()) RaiseConnectionFailed("The match accepts no players from a browser.");
      return false;
    }
    // WebSocket players reach the host on a port of its own, so this replaces the ordinary port
    // set above.
    networkPort = match.webPort;
    clientWebSocket = true;
  }
  LogInfo("Joining the online match at " + match.address + ":" + std::to_string(match.port) + ".");
  if (StartClient()) return true;
  LogError("Could not join the online match at " + match.address + ".");
  return false;
}

bool NetworkManagerCustom::ChooseScene() {
  const std::vector<std::string> candidates = SceneCandidates(world().content(), gameMode);
  if (candidates.empty()) {
    LogWarning("No Scene for selected Game Mode found in Build Settings!");
    return false;
  }
  // Relies on Range leaving out its upper bound: three candidates draw index 0, 1 or 2. The list
  // is known not to be empty here.
  onlineScene = candidates[static_cast<size_t>(world().random().Range(0, static_cast<int>(candidates.size())))];
  return true;
}

// Looks the name up among the battlefields of both modes. A hit sets the mode along with the
// scene, so that StartNextMatch goes on within the same mode. An unknown name changes neither and
// logs the names there are.
bool NetworkManagerCustom::UseMap(std::string_view name) {
  std::string known;
  for (GameMode mode : {GameMode::TDM, GameMode::CTF}) {
    for (const std::string& candidate : SceneCandidates(world().content(), mode)) {
      if (candidate == name) {
        gameMode = mode;
        onlineScene = candidate;
        return true;
      }
      known += (known.empty() ? "" : ", ") + candidate;
    }
  }
  LogError("No battlefield '" + std::string(name) + "' in the build; it has: " + (known.empty() ? "none" : known) + ".");
  return false;
}

bool NetworkManagerCustom::StartNextMatch() {
  const std::vector<std::string> candidates = SceneCandidates(world().content(), gameMode);
  if (candidates.empty()) {
    LogWarning("No Scene for selected Game Mode found in Build Settings!");
    return false;
  }
  const auto current = std::find(candidates.begin(), candidates.end(), onlineScene);
  // Steps to the next battlefield and wraps at the end: of three, index 2 is followed by (2 + 1) %
  // 3 = 0. A scene that is not in the list starts at 0, and a mode with a single battlefield plays
  // it again.
  const size_t next = current == candidates.end() ? 0 : (static_cast<size_t>(current - candidates.begin()) + 1) % candidates.size();
  onlineScene = candidates[next];
  if (!network().ChangeServerScene(onlineScene)) return false;
  LogInfo("Next match: battlefield " + onlineScene + ", " + std::to_string(network().connections().size()) +
          " players carried over.");
  return true;
}

void NetworkManagerCustom::OnClientConnect(ConnectionId conn) {
  followingNewHost_ = false;  // a host took this device in
  NetworkManager::OnClientConnect(conn);
}

// Sorts a lost connection by what this device was doing. A failed candidate stays quiet, a
// finished match keeps its final menu, a refusal in the menu raises the connection-failed event,
// and a loss in battle shows its reason before the menu returns.
void NetworkManagerCustom::OnClientDisconnect(DisconnectReason reason) {
  // A LAN candidate that failed is left for the next; the menu is not told.
  if (leavingLanCandidate_ || discoveryStep_ == DiscoveryStep::Joining) {
    NetworkManager::OnClientDisconnect(reason);
    return;
  }
  // So is a listed online match that turns this player away.
  if (onlineClientRunning_) {
    LogInfo(std::string("The online match ended this connection (") + ToString(reason) + ").");
    // Only noted here. WatchOnlineCandidate acts on it in the next Update, so the client is not
    // stopped and restarted from inside its own disconnect callback.
    candidateRefused_ = true;
    NetworkManager::OnClientDisconnect(reason);
    return;
  }
  // Read before the base class handles the disconnect, so that it describes the connection that
  // just ended. A host losing its own local client is told nothing further.
  const bool remote = !network().isLocalClient();
  NetworkManager::OnClientDisconnect(reason);
  if (!remote) return;
  const GameManager* gm = GameManager::GetInstance(world());
  if (gm && gm->IsGameOver()) {
    LogInfo("The host closed the match after its end.");
    return;  // the final menu stays up
  }
  switch (reason) {
    case DisconnectReason::ServerFull: LogWarning("The host is full: no room for another player."); break;
    case DisconnectReason::AddressLimit:
      LogWarning("The host takes no more players from this network address: too many are in the match from it already.");
      break;
    case DisconnectReason::ProtocolMismatch: LogWarning("The host runs another version of the game."); break;
    case DisconnectReason::Kicked: LogWarning("The host closed this connection."); break;
    default: LogWarning(std::string("The connection to the host ended (") + ToString(reason) + ")."); break;
  }
  // Scene 0 is the menu. There is no battle HUD to write on there, so the reason goes out as an
  // event.
  if (world().activeScene() == 0) {
    // Refused before the battle loaded: the menu's Play says why at once.
    switch (reason) {
      case DisconnectReason::ServerFull: RaiseConnectionFailed("The host is full: no room for another player."); break;
      case DisconnectReason::ProtocolMismatch: RaiseConnectionFailed("The host runs another version of the game."); break;
      case DisconnectReason::Kicked: RaiseConnectionFailed("The host refused this device."); break;
      default: RaiseConnectionFailed("The host could not be reached."); break;
    }
    return;
  }
  std::string why = reason == DisconnectReason::Kicked ? "The host closed this connection."
                                                       : std::string(GameManager::kHostLeftText);
  if (followingNewHost_) {
    // Used up by this one message; a later disconnect gets the usual text again.
    followingNewHost_ = false;
    why = kNewHostTakesNoPageText;
  }
  // In a battle the player reads why before the menu comes back.
  if (GameManager* match = GameManager::GetInstance(world()); match && match->ui) {
    match->HostGone(why);
    return;
  }
  // Without a match object or its HUD there is nowhere to show the reason, so it is logged and the
  // menu loads at once.
  LogWarning(why);
  world().LoadScene(0);
}

void NetworkManagerCustom::OnStopClient() {
  NetworkManager::OnStopClient();
  // Stopped from outside (the menu gave up, the player left): no further listed match is tried.
  if (onlineClientRunning_ && !candidateRefused_) {
    onlineClientRunning_ = false;
    onlineCandidates_.clear();
    onlineNext_ = 0;
  }
}

// Values set on the manager win over stored preferences, and what is still missing falls back to
// tank 0 and the name "Player". The name goes out as it is; the host cleans it in
// OnServerAddPlayer.
JoinMessage NetworkManagerCustom::GetJoinMessage() const {
  JoinMessage join{0, joinPlayerName};
  const auto* prefs = world().Instance<PreferenceStore>();
  if (joinTankId >= 0) {
    join.templateId = static_cast<int16_t>(joinTankId);
  } else if (prefs) {
    const auto stored = Encryptor::Decrypt(world(), prefs->GetString(PrefsKeys::activeTank));
    int16_t index = 0;
    const char* end = stored ? stored->data() + stored->size() : nullptr;
    // The whole decrypted text must be one number that is not negative: "3" gives tank 3, while
    // "3x" stops before the end and "-1" is below zero, so both leave tank 0.
    if (stored && !stored->empty() && std::from_chars(stored->data(), end, index).ptr == end && index >= 0) {
      join.templateId = index;
    } else if (prefs->HasKey(PrefsKeys::activeTank)) {
      LogWarning("The stored tank choice cannot be read; joining with tank 0.");
    }
  }
  if (join.playerName.empty() && prefs) join.playerName = prefs->GetString(PrefsKeys::playerName);
  if (join.playerName.empty()) join.playerName = "Player";
  return join;
}

// The host checks the request in full before it creates anything, so a refusal leaves no tank and
// no changed head count behind. The template index comes from the client and is checked against
// the list at both ends before use.
void NetworkManagerCustom::OnServerAddPlayer(ConnectionId conn, int slot, NetReader* extraMessage) {
  if (!extraMessage) return;  // no join message: no tank
  const auto join = JoinMessage::Decode(*extraMessage);
  if (!join) {
    network().Refuse(conn, "Connection " + std::to_string(conn) + " asked for a tank with an unreadable join message.");
    return;
  }
  const Template* tmpl = join->templateId >= 0 && static_cast<size_t>(join->templateId) < spawnableTemplates.size()
                             ? spawnableTemplates[static_cast<size_t>(join->templateId)]
                             : nullptr;
  if (!tmpl) {
    network().Refuse(conn, "The tank template " + std::to_string(join->templateId) + " requested by connection " +
                            std::to_string(conn) + " is not among the registered templates.", LogLevel::Error);
    return;
  }
  if (!tmpl->RootHasComponent("NetworkIdentity")) {
    network().Refuse(conn, "The tank template '" + tmpl->name() + "' has no NetworkIdentity and cannot be replicated.", LogLevel::Error);
    return;
  }
  // Spawnable templates include projectiles and effects: only a tank may be a player.
  if (!tmpl->RootHasComponent(Player::kTypeName)) {
    network().Refuse(conn, "The template '" + tmpl->name() + "' requested by connection " + std::to_string(conn) +
                            " is not a tank.", LogLevel::Error);
    return;
  }
  // Each device plays one tank, in slot 0; more slots would give one connection more tanks.
  if (slot != 0) {
    network().Refuse(conn, "Connection " + std::to_string(conn) + " asked for player slot " + std::to_string(slot) +
                            "; players join in slot 0 only.", LogLevel::Error);
    return;
  }
  // A slot may still be on record while its tank is gone. Only a living tank blocks the request,
  // so a player whose tank was destroyed as an object can get a new one.
  if (slot < network().PlayerSlotCount(conn)) {
    NetworkIdentity* existing = network().PlayerInSlot(conn, slot);
    if (existing && !existing->object().destroyed()) {
      network().Refuse(conn, "Connection " + std::to_string(conn) + " already has a player in slot " + std::to_string(slot) + ".", LogLevel::Error);
      return;
    }
  }
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm) {
    network().Refuse(conn, "A player joined a scene without a match object.", LogLevel::Error);
    return;
  }
  // Raised before the team is chosen, so whatever its handlers change in the teams already counts
  // for this tank.
  playerTankJoining.Raise();
  // Team first, then position, since the spawn area belongs to the team. Both are settled before
  // the tank exists, so it cannot stand in its own way.
  const int team = gm->GetTeamFill();
  const Vec3 position = gm->GetSpawnPosition(team);
  Object* tank = world().Instantiate(*tmpl, position, IdentityRotation());
  if (!tank) return;
  if (Player* p = tank->GetComponent<Player>()) {
    // Name and team are set before the tank is handed to the network below, so it never joins a
    // connection without them.
    p->SetMyName(CleanPlayerName(join->playerName));
    p->SetTeamIndex(team);
  }
  if (!network().AddPlayerForConnection(conn, *tank, slot)) {
    // A tank the connection did not get would stand in the scene with no player, so it is removed
    // again, and the head count below stays untouched.
    world().Destroy(tank);
    return;
  }
  // The team grows only by a tank that really joined it.
  gm->ChangeTeamSize(team, +1);
}

void NetworkManagerCustom::OnServerDisconnect(ConnectionId conn) {
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm) return;
  // Every tank the connection drives leaves with it and the head count, whatever slot or
  // claim it came by: team sizes follow the tanks really there.
  for (NetObjectId id : network().OwnedObjects(conn)) {
    NetworkIdentity* identity = network().FindServerObject(id);
    Player* p = identity ? identity->object().GetComponent<Player>() : nullptr;
    if (!p || p->object().destroyed()) continue;
    // Flags are dropped while the tank still exists, because its position is where they come to
    // lie. The -1 below balances the +1 given in OnServerAddPlayer; a tank already destroyed is
    // skipped.
    gm->DropCarriedCollectibles(p->object());
    gm->ChangeTeamSize(p->teamIndex, -1);
  }
}

// The tank waits for its player, still on its team; a flag it carries goes back into play
// rather than waiting with it.
void NetworkManagerCustom::OnServerConnectionBroken(ConnectionId conn) {
  // Slot 0 is enough, as OnServerAddPlayer refuses the others. The head count stays as it is until
  // OnServerHeldObjectsExpired takes the tank out.
  NetworkIdentity* first = network().PlayerInSlot(conn, 0);
  GameManager* gm = GameManager::GetInstance(world());
  if (first && gm) gm->DropCarriedCollectibles(first->object());
}

void NetworkManagerCustom::OnServerHeldObjectsExpired(std::span<const NetObjectId> objects) {
  GameManager* gm = GameManager::GetInstance(world());
  if (!gm) return;
  // These are tanks whose player did not come back. They were still counted on their team while
  // they waited, so that a returning player kept the place. Ids with no object or no Player are
  // passed over.
  for (NetObjectId id : objects) {
    NetworkIdentity* identity = network().FindServerObject(id);
    Player* p = identity ? identity->object().GetComponent<Player>() : nullptr;
    if (!p) continue;
    // A flag never leaves the match with a tank: it falls where the tank stood.
    gm->DropCarriedCollectibles(p->object());
    gm->ChangeTeamSize(p->teamIndex, -1);  // its tank leaves the head count
  }
}

}  // namespace tanks
