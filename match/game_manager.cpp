#include "match/game_manager.h"

#include <algorithm>
#include <cmath>

#include "combat/player.h"
#include "match/buffered_collectible.h"
#include "account/reward_outbox.h"
#include "match/spawn_box.h"
#include "match/spawn_point.h"
#include "platform/networking.h"
#include "platform/physics.h"
#include "ui/ads_manager.h"
#include "ui/follow_target.h"
#include "ui/spent_battle.h"
#include "ui/ui_game.h"

namespace tanks {

using namespace platform;

GameManager* GameManager::GetInstance(const World& world) { return world.Instance<GameManager>(); }

// False while there is no match object, so it can be asked before a battlefield is loaded.
bool GameManager::isMaster(const World& world) {
  const GameManager* gm = GetInstance(world);
  return gm && gm->isServer();
}

Object* GameManager::LocalPlayerObject() const { return localPlayer ? &localPlayer->object() : nullptr; }

void GameManager::Awake() {
  NetworkBehaviour::Awake();
  world().ClaimInstance(this, InstancePolicy::LastWins);
  RegisterSyncList(size);
  RegisterSyncList(score);
  RegisterSyncList(collects);
  if (AdsManager* ads = AdsManager::GetInstance(world())) {
    adResults_ = ads->adResultEvent().Add([this](AdResult result) { HandleAdResult(result); });
  }
}

// The advertisement and sign-in handlers capture this object's bare pointer, so both must be
// removed before it goes. The ads manager is looked up afresh because it may already be gone.
void GameManager::OnDestroy() {
  if (AdsManager* ads = AdsManager::GetInstance(world()); ads && adResults_) ads->adResultEvent().Remove(adResults_);
  ForgetAccount();
  world().ReleaseInstance(this);
}

void GameManager::ForgetAccount() {
  signIn_.Stop();
  if (auto* db = world().Instance<Database>(); db && goldListener_) db->StopListening(goldListener_);
  goldListener_ = 0;
}

void GameManager::OnStartServer() {
  // A host that took over a running match already holds the lists of the old host.
  if (size.size() != teams.size()) {
    for (size_t i = 0; i < teams.size(); ++i) {
      size.Add(0);
      score.Add(0);
    }
  }
  captures_.resize(teams.size(), 0);  // sized once: a capture allocates nothing
  StartRoutine(RecountTeamSizes());
}

Routine GameManager::RecountTeamSizes() {
  co_await NextFrame{};
  co_await EndOfFrame{};
  // Every tank of the match counts: the players' (also those still reconnecting after a
  // host migration) and the bots a host that took the match over now drives.
  std::vector<int32_t> counts(teams.size(), 0);
  std::vector<Player*> tanks;
  world().FindComponents(tanks, /*includeInactive=*/true);
  for (Player* p : tanks) {
    const NetworkIdentity* identity = p->identity();
    if (p->object().destroyed() || !identity || !identity->isServer() || identity->netId() == 0) continue;
    // A tank waiting for its player carries no flag: it lies where the tank stands.
    if (identity->awaitingOwner()) DropCarriedCollectibles(p->object());
    if (p->teamIndex >= 0 && static_cast<size_t>(p->teamIndex) < counts.size()) {
      ++counts[static_cast<size_t>(p->teamIndex)];
    }
  }
  for (size_t i = 0; i < teams.size() && i < size.size(); ++i) {
    if (size[i] != counts[i]) {
      size.Set(i, counts[i]);
      if (ui) ui->OnTeamSizeChanged(SyncListOp::Set, static_cast<int>(i));
    }
  }
}

void GameManager::ChangeTeamSize(int teamIndex, int delta) {
  if (teamIndex < 0 || static_cast<size_t>(teamIndex) >= size.size()) return;
  const auto i = static_cast<size_t>(teamIndex);
  size.Set(i, size[i] + delta);
  if (ui) ui->OnTeamSizeChanged(SyncListOp::Set, teamIndex);
}

void GameManager::PreStartClient() {
  if (!clientStarted_) return;  // the first start applies them on the first frame (Start)
  for (size_t i = 0; i < collects.size(); ++i) OnCollectibleStateChanged(SyncListOp::Set, static_cast<int>(i));
}

void GameManager::OnStartClient() {
  clientStarted_ = true;
  if (IsGameOver()) {
    world().LoadScene(0);  // the match ended before this client arrived
    return;
  }
  size.SetCallback([this](SyncListOp op, int index) {
    if (ui) ui->OnTeamSizeChanged(op, index);
  });
  score.SetCallback([this](SyncListOp op, int index) {
    if (ui) ui->OnTeamScoreChanged(op, index);
  });
  collects.SetCallback([this](SyncListOp op, int index) { OnCollectibleStateChanged(op, index); });
  if (!ui) return;
  for (size_t i = 0; i < teams.size(); ++i) ui->OnTeamSizeChanged(SyncListOp::Set, static_cast<int>(i));
  for (size_t i = 0; i < teams.size(); ++i) ui->OnTeamScoreChanged(SyncListOp::Set, static_cast<int>(i));
}

void GameManager::Start() {
  // A late joiner sees flags that are carried or lie dropped.
  for (size_t i = 0; i < collects.size(); ++i) OnCollectibleStateChanged(SyncListOp::Set, static_cast<int>(i));
  LogInfo("Setting up the authentication service.");
  auth = signIn_.Start(world(), [this] { AuthStateChanged(); });
  AuthStateChanged();
}

void GameManager::AuthStateChanged() {
  const auto user = auth ? auth->currentUser() : std::nullopt;
  if (!user) return;
  signedInUser = user;
  LogInfo("Signed in " + user->userId);
  Database* db = world().Instance<Database>();
  if (!db) return;
  if (goldListener_) db->StopListening(goldListener_);
  goldListener_ = 0;
  // Completions run later: they find this match object again by its object's id.
  const std::string path = GoldPath(user->userId);
  db->Read(path, [self = ComponentRef(*this), path](const DataResult& read) {
    GameManager* gm = self.get();
    Database* database = gm ? gm->world().Instance<Database>() : nullptr;
    if (!gm || !database || read.faulted || !read.completed) return;
    gm->goldListener_ = database->Listen(path, [self](const DataResult& change) {
      if (GameManager* m = self.get()) m->HandleValueChanged(change);
    });
  });
}

// A fault, a missing entry or text that is not a number leaves theGold as it was, so a bad answer
// does not reset the balance to 0.
void GameManager::HandleValueChanged(const DataResult& change) {
  if (change.faulted) {
    LogError(change.error);
    return;
  }
  if (!change.snapshot.exists) return;
  if (auto gold = change.snapshot.AsInt32()) {
    theGold = *gold;
  } else {
    LogWarning("The stored gold balance '" + change.snapshot.Text() + "' is not a number; keeping " +
               std::to_string(theGold) + ".");
  }
}

// The strict comparison keeps the lowest index on a tie: sizes 2, 1, 1 give team 1, and equal
// sizes give team 0. A list not yet filled also gives 0.
int GameManager::GetTeamFill() const {
  if (size.size() == 0) return 0;
  int best = 0;
  int32_t min = size[0];
  for (size_t i = 0; i < teams.size() && i < size.size(); ++i) {
    if (size[i] < min) {
      min = size[i];
      best = static_cast<int>(i);
    }
  }
  return best;
}

Vec3 GameManager::GetSpawnPosition(int teamIndex, const Object* self) {
  if (!IsTeam(teamIndex) || !teams[static_cast<size_t>(teamIndex)].spawn) {
    LogError("GetSpawnPosition: team " + std::to_string(teamIndex) + " has no spawn.");
    return Vec3(0.f);
  }
  Object* spawn = teams[static_cast<size_t>(teamIndex)].spawn;
  const auto* box = spawn->GetComponent<SpawnBox>();
  const float reach = self ? FootprintRadius(*self) : kLargestFootprint;
  SpawnArea area{spawn->position(), box != nullptr, box ? box->min() : Vec3(0.f), box ? box->max() : Vec3(0.f)};
  const std::optional<Vec3> point = DrawSpawnPoint(
      area, reach, 2.f * reach + kSpawnGap, world().random(), [box](const Vec3& v) { return box->Contains(v); },
      [&](const Vec3& v) { return TankNear(v, self, reach); }, [&](const Vec3& v) { return WallNear(v, reach); });
  if (point) return *point;
  LogWarning("Team " + std::to_string(teamIndex) + "'s spawn and the ground around it are full: a tank spawns on another.");
  return area.point;
}

float GameManager::FootprintRadius(const Object& tank) {
  const auto* box = tank.GetComponent<BoxCollider>();
  if (!box) return kLargestFootprint;
  const Vec3 size = glm::abs(box->size * tank.lossyScale());
  return 0.5f * std::sqrt(size.x * size.x + size.z * size.z);
}

bool GameManager::TankNear(const Vec3& point, const Object* self, float reach) {
  world().FindComponents(tankScratch_);
  for (const Player* tank : tankScratch_) {
    const Object& o = tank->object();
    if (&o == self) continue;
    // A bot waiting to respawn stays switched on with its body off, out of everyone's way.
    const auto* body = o.GetComponent<Collider>();
    if (body && !body->enabled()) continue;
    const Vec3 d = o.position() - point;
    const float apart = reach + FootprintRadius(o);
    if (d.x * d.x + d.z * d.z < apart * apart) return true;
  }
  PhysicsSystem::Of(world()).OverlapSphere(point + Vec3(0.f, kSpawnProbeHeight, 0.f), kSpawnProbeRadius,
                                           LayerBit(kPlayerLayer), spawnScratch_, QueryTriggers::Ignore);
  for (const Collider* c : spawnScratch_) {
    if (&c->object() != self) return true;
  }
  return false;
}

bool GameManager::WallNear(const Vec3& point, float reach) {
  // Walls stand on the default layer (or one named "Wall"); triggers are no walls.
  const int wall = world().content().LayerByName("Wall");
  const uint32_t mask = LayerBit(kDefaultLayer) | (wall >= 0 ? LayerBit(static_cast<uint32_t>(wall)) : 0u);
  PhysicsSystem::Of(world()).OverlapSphere(point + Vec3(0.f, kSpawnProbeHeight, 0.f), reach + kSpawnGap, mask,
                                           spawnScratch_, QueryTriggers::Ignore);
  return !spawnScratch_.empty();
}

bool GameManager::GetSpawnArea(int teamIndex, Vec3& lo, Vec3& hi) const {
  if (!IsTeam(teamIndex) || !teams[static_cast<size_t>(teamIndex)].spawn) {
    return false;
  }
  const Object* spawn = teams[static_cast<size_t>(teamIndex)].spawn;
  if (const auto* box = spawn->GetComponent<SpawnBox>()) {
    lo = box->min();
    hi = box->max();
  } else {
    lo = hi = spawn->position();
  }
  return true;
}

void GameManager::AddScore(ScoreType scoreType, int teamIndex) {
  if (IsGameOver()) return;  // the final score stands
  if (teamIndex >= 0 && static_cast<size_t>(teamIndex) < score.size()) {
    const auto i = static_cast<size_t>(teamIndex);
    if (gameMode == GameMode::TDM && scoreType == ScoreType::Kill) {
      score.Set(i, score[i] + 1);
    } else if (gameMode == GameMode::CTF) {
      score.Set(i, score[i] + (scoreType == ScoreType::Kill ? 1 : 10));
      if (scoreType == ScoreType::Capture) {
        if (captures_.size() <= i) captures_.resize(teams.size() > i ? teams.size() : i + 1, 0);
        ++captures_[i];
      }
    }
    lastScoreType_ = scoreType;
  }
  if (ui) ui->OnTeamScoreChanged(SyncListOp::Set, teamIndex);
}

int32_t GameManager::Captures(int teamIndex) const {
  return teamIndex >= 0 && static_cast<size_t>(teamIndex) < captures_.size() ? captures_[static_cast<size_t>(teamIndex)] : 0;
}

bool GameManager::IsGameOver() const {
  if (gameOver_) return true;  // over once, over for good
  for (size_t i = 0; i < teams.size() && i < score.size(); ++i) {
    if (score[i] >= maxScore) return true;
  }
  return false;
}

int GameManager::AddBufferedCollectible(uint32_t id, const Vec3& position, uint32_t carrierId) {
  const size_t n = collects.size();
  // The value n means not found and is also the slot Add will fill, so the returned index is right
  // either way: with three entries, an unknown id is stored at 3.
  size_t index = n;
  for (size_t i = 0; i < n; ++i) {
    if (collects[i].objId == id) {
      index = i;
      break;
    }
  }
  const CollectibleState state{id, carrierId, position};
  if (index < n) {
    collects.Set(index, state);
  } else {
    collects.Add(state);
  }
  return static_cast<int>(index);
}

void GameManager::OnCollectibleStateChanged(SyncListOp, int index) {
  if (index < 0 || static_cast<size_t>(index) >= collects.size()) return;
  const CollectibleState s = collects[static_cast<size_t>(index)];
  if (s.objId == 0) return;
  NetworkIdentity* id = network().FindObject(s.objId);
  if (!id) return;
  BufferedCollectible* c = nullptr;
  for (const auto& component : id->object().components()) {
    if ((c = dynamic_cast<BufferedCollectible*>(component.get()))) break;
  }
  if (!c) return;
  AnnounceCollectible(s, c->FlagTeam());
  if (s.targetId != 0) {
    c->Pickup(s.targetId);
  } else if (!AtHomePosition(s.pos, c->SpawnerPosition())) {
    c->Drop(s.pos);
  } else {
    c->Return();
  }
}

namespace {

// The team's name in its colour, appended to `out` ("A" for an unknown team).
void AppendTeamName(std::string& out, const std::vector<Team>& teams, int index) {
  if (index < 0 || static_cast<size_t>(index) >= teams.size()) {
    out += 'A';
    return;
  }
  const Team& t = teams[static_cast<size_t>(index)];
  AppendColorMarkup(out, t.material, t.name);
}

}  // namespace

void GameManager::AnnounceCollectible(const CollectibleState& s, int flagTeam) {
  if (flagTeam < 0) return;
  const int kind = s.targetId != 0 ? 1 : 0;
  Announced* entry = nullptr;
  for (Announced& a : announced_) {
    if (a.objId == s.objId) entry = &a;
  }
  if (!entry) entry = &announced_.emplace_back(Announced{s.objId, 0, -1});
  NetworkIdentity* flag = network().FindObject(s.objId);
  const BufferedCollectible* c = nullptr;
  if (flag) {
    for (const auto& component : flag->object().components()) {
      if ((c = dynamic_cast<const BufferedCollectible*>(component.get()))) break;
    }
  }
  const int state = kind == 1 ? 1 : (c && !AtHomePosition(s.pos, c->SpawnerPosition()) ? 2 : 0);
  if (entry->kind == state && entry->targetId == s.targetId) return;
  const bool first = entry->kind < 0;
  entry->kind = state;
  entry->targetId = s.targetId;
  if (!ui || (first && state == 0)) return;
  // Composed in the HUD's reused text: flags change hands all match long.
  std::string& text = ui->ComposeMessage();
  if (state == 1) {
    NetworkIdentity* carrier = network().FindObject(s.targetId);
    const Player* p = carrier ? carrier->object().GetComponent<Player>() : nullptr;
    if (p) {
      AppendColorMarkup(text, p->teamIndex >= 0 && static_cast<size_t>(p->teamIndex) < teams.size()
                                  ? teams[static_cast<size_t>(p->teamIndex)].material
                                  : Color(1.f),
                        p->myName);
    } else {
      text += "Someone";
    }
    text += " took ";
  }
  AppendTeamName(text, teams, flagTeam);
  text += "'s flag";
  text += state == 1 ? "!" : state == 2 ? " was dropped." : " is back home.";
  ui->ShowMessage(text, 3.0, 1);
}

void GameManager::OnTankDestroyed(Player& victim, Player* killer) {
  if (!isServer()) {
    ++victim.deaths;
    if (killer && killer != &victim) ++killer->kills;
  }
  if (!ui) return;
  const auto teamOf = [this](const Player* p) -> const Team* {
    return p && p->teamIndex >= 0 && static_cast<size_t>(p->teamIndex) < teams.size()
               ? &teams[static_cast<size_t>(p->teamIndex)]
               : nullptr;
  };
  const Team* victimTeam = teamOf(&victim);
  if (!victimTeam) return;
  if (killer && killer != &victim) {
    ui->AddKill(killer->myName, teamOf(killer), victim.myName, *victimTeam);
  } else {
    ui->AddKill("", nullptr, victim.myName, *victimTeam);
  }
}

void GameManager::RpcHostLeaving() { SendRpc(kRpcHostLeaving, "RpcHostLeaving", [](NetWriter&) {}); }

void GameManager::HostGone(const std::string& text) {
  if (hostGone_) return;
  hostGone_ = true;
  LogInfo(text);
  if (ui) {
    ui->ToggleControls(false);
    ui->ShowMessage(text, kHostGoneSeconds + 1.0, 3);
  }
  StartRoutine(BackToMenu());
}

Routine GameManager::BackToMenu() {
  co_await WaitRealSeconds{kHostGoneSeconds};
  world().LoadScene(0);
}

void GameManager::RegisterNetworking() {
  const ComponentType& type = ComponentTypeOf<GameManager>();
  RegisterRemoteCall(RemoteCallKind::Rpc, kRpcHostLeaving, type, "RpcHostLeaving", [](NetworkBehaviour& b, NetReader&) {
    auto& gm = static_cast<GameManager&>(b);
    if (gm.isServer()) return;  // the leaving host's own client
    // The match ends with its host: no other device takes it over.
    gm.HostGone(std::string(kHostLeftText));
    if (NetworkManager* manager = NetworkManager::Singleton(gm.world())) manager->StopClient();
  });
  RegisterNetworkClass("GameManager", 0);
}

void GameManager::DropCarriedCollectibles(Object& tank) {
  tank.GetComponentsInChildren(carriedScratch_, /*includeInactive=*/true);
  for (NetworkIdentity* c : carriedScratch_) {
    // The tank's own identity can be among those found and is not cargo.
    if (&c->object() == &tank) continue;
    bool collectible = false;
    for (const auto& component : c->object().components()) {
      collectible |= dynamic_cast<BufferedCollectible*>(component.get()) != nullptr;
    }
    if (!collectible) continue;
    // Carrier 0 marks the entry as no longer carried. Recording comes first because the next call
    // reads the state back from the list by this index.
    const int index = AddBufferedCollectible(c->netId(), tank.position(), 0);
    OnCollectibleStateChanged(SyncListOp::Set, index);
  }
}

// --- local match flow

void GameManager::DisplayDeath(bool skipAd) {
  Player* killer = localPlayer;
  if (localPlayer) {
    if (Player* k = localPlayer->KilledBy()) killer = k;
  }
  std::string name = "YOURSELF";
  if (killer && killer != localPlayer) {
    name = killer->myName;
    if (!skipAd && ui) ui->BumpKillCounter(1);
  }
  if (!skipAd) {
    deathShownAt_ = world().time();
    AdsManager* ads = AdsManager::GetInstance(world());
    if (ads && ads->ShowAd(false)) return;  // HandleAdResult goes on
  }
  if (ui && killer && IsTeam(killer->teamIndex)) {
    ui->SetDeathText(name, teams[static_cast<size_t>(killer->teamIndex)]);
  }
  StartRoutine(SpawnRoutine());
}

Routine GameManager::SpawnRoutine() {
  // The end is fixed once and the rest is worked out from the world clock each frame, so slow
  // frames do not stretch the countdown.
  countdownEnd_ = world().time() + respawnTime;
  countdownRunning_ = true;
  for (;;) {
    const double remaining = countdownEnd_ - world().time();
    if (remaining > 1e-9) {
      if (ui) ui->SetSpawnDelay(static_cast<float>(remaining));
      co_await NextFrame{};
      continue;
    }
    countdownRunning_ = false;
    if (ui) ui->DisableDeath();
    if (localPlayer) localPlayer->CmdRespawn();
    co_return;
  }
}

void GameManager::HandleAdResult(AdResult result) {
  if (gameOver_) return;
  if (result == AdResult::Failed) {
    DisplayDeath(true);
  } else if (result == AdResult::Skipped || result == AdResult::Finished) {
    if (!localPlayer) return;
    localPlayer->CmdRespawn();
    // The host refuses a respawn before its countdown ended; without a countdown running
    // here the tank would then stay dead.
    StartRoutine(RespawnFallback());
  }
}

Routine GameManager::RespawnFallback() {
  // Measured from the death, not from the end of the advertisement: a death shown at 100 with
  // respawnTime 5 asks again at 105.25. If that time has already passed, the loop does not wait at
  // all.
  const double due = deathShownAt_ + respawnTime + 0.25;
  while (world().time() < due) co_await NextFrame{};
  // The first request may have worked by now, the tank may be gone or the match over; only a tank
  // that is still dead asks again.
  if (localPlayer && !localPlayer->alive() && !gameOver_) {
    if (ui) ui->DisableDeath();
    localPlayer->CmdRespawn();
  }
}

double GameManager::respawnCountdownLeft() const {
  return countdownRunning_ ? std::max(0.0, countdownEnd_ - world().time()) : 0.0;
}

void GameManager::DisplayGameOver(int teamIndex) {
  // The match ends once: a second call (a stray or repeated game-over call) pays nothing and
  // names no other winner.
  if (gameOver_) return;
  gameOver_ = true;
  if (localPlayer) {
    localPlayer->SetEnabled(false);
    if (localPlayer->camFollow) localPlayer->camFollow->HideMask(true);
  }
  // The reward counts at most 20 of the first team's points; the score itself stays as it
  // was played, on the board and in the match's (the host's) state.
  const int32_t reward = std::min(score.size() > 0 ? score[0] : 0, kRewardedScoreCap) * 5;
  lastReward_ = reward;
  // Added to the stored balance in one step rather than writing theGold + reward: a balance
  // that had not arrived yet (theGold still 0) or changed elsewhere is never overwritten.
  // The outbox keeps it on the device, with the match token of the battle this match was
  // paid with, until the database has it, so a run that ends from here on loses nothing.
  // A dedicated server (a host with no client of its own) played for nobody: no reward.
  const bool dedicated = network().serverActive() && !network().clientActive();
  if (world().Instance<Database>() && signedInUser && reward > 0 && !dedicated) {
    RewardOutbox::Of(world()).Add(
        {signedInUser->userId, SpentBattle::TakeMatchToken(world(), signedInUser->userId), reward});
  }
  LogInfo("Game over: a reward of " + std::to_string(reward) + " gold.");
  StartRoutine(GameOverRoutine(teamIndex, reward));
}

Routine GameManager::GameOverRoutine(int teamIndex, int32_t reward) {
  // An advertisement still on screen from a death goes first: the winner is never shown
  // under it. Without one the banner shows at once.
  for (AdsManager* ads = AdsManager::GetInstance(world()); ads && ads->adShowing(); ads = AdsManager::GetInstance(world())) {
    co_await NextFrame{};
  }
  if (ui && IsTeam(teamIndex)) {
    ui->SetGameOverText(teams[static_cast<size_t>(teamIndex)], reward);
  }
  co_await WaitSeconds{5.0};
  if (ui) ui->ShowGameOver();
  NetworkManager* manager = NetworkManager::Singleton(world());
  if (!manager) co_return;
  NetworkSystem& net = network();
  // A dedicated server goes on to its next match with everyone still connected.
  if (net.serverActive() && !net.clientActive()) {
    if (manager->StartNextMatch()) co_return;
  }
  // A playing host ends the match for everyone. A client stays connected: its host decides
  // whether another match follows, and the final menu lets the player leave.
  if (net.serverActive()) manager->StopHost();
}

}  // namespace tanks
