/*
 * Drives a battlefield's HUD from three sides: frame-by-frame work in Update, calls from the match
 * and the tanks, and messages from buttons. Kill lines, the message and the scoreboard refresh
 * carry deadlines on the world's unscaled clock, and Update acts on them when they pass. Start
 * brings the widgets to their empty state and launches a routine that waits for the local player
 * before it places the aim marker and starts the music. The match object is looked up afresh by
 * each method that needs it, and absent widgets are skipped. Leaving goes through Leave, which
 * gives a host's clients a short notice, and then Disconnect, which stops networking before scene
 * 0 is loaded.
 */
#include "ui/ui_game.h"

#include "ui/ads_manager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/input.h"
#include "platform/networking.h"
#include "platform/preferences.h"
#include "storage/prefs_keys.h"
#include "ui/audio_manager.h"
#include "ui/spent_battle.h"
#include "ui/ui_restart_button.h"

namespace tanks {

using namespace platform;

namespace {

constexpr int32_t kBattleMusic = 1;
// Where the aim marker sits in the firing point's frame: straight ahead of the gun.
constexpr Vec3 kAimOffset{0.f, 0.f, 3.f};
// The firing point of a tank template.
constexpr std::string_view kShotPosName = "ShotPos";

// An empty name means no clip is wanted and gives null silently; a name that is not found also
// gives null, but with a warning that names the HUD's object so the content can be corrected.
const AudioClip* ResolveClip(const std::string& name, const Object& owner) {
  if (name.empty()) return nullptr;
  const AudioClip* clip = FindAudioClip(name);
  if (!clip) LogWarning("UIGame on '" + owner.name() + "': no audio clip named '" + name + "'.");
  return clip;
}

// Depth-first search below `root`, which is not tested itself. A child's whole subtree is searched
// before its next sibling, so where names repeat, the first match in that order wins.
Object* FindDescendant(const Object& root, std::string_view name) {
  for (Object* child : root.children()) {
    if (child->name() == name) return child;
    if (Object* found = FindDescendant(*child, name)) return found;
  }
  return nullptr;
}

// The entry at `index`, or null when the index is outside the list. A slot in range may hold null
// too, so callers need only the one test on the result.
template <class T>
T* Entry(const std::vector<T*>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : nullptr;
}

// The same range test for a replicated list. A cleared list has size 0, so every index fails and
// the change handlers read nothing from it.
bool InList(const SyncListInt& list, int index) { return index >= 0 && static_cast<size_t>(index) < list.size(); }

}  // namespace

void UIGame::Awake() {
  // A clip that is already assigned is kept; the name from the content is resolved only for an
  // empty pointer.
  if (!playerWin) playerWin = ResolveClip(playerWinName_, object());
  if (!playerLose) playerLose = ResolveClip(playerLoseName_, object());
}

void UIGame::Start() {
  feed_.resize(kKillFeedLines);
  feedCount_ = 0;
  if (killFeed) killFeed->SetText("");
  if (messageText) messageText->SetText("");
  if (scoreboard) scoreboard->Hide();
  if (leaveDialog) leaveDialog->Hide();
  // The controls are shown until this device's player has driven and fired once.
  const auto* prefs = world().Instance<PreferenceStore>();
  const bool learned = prefs && prefs->GetInt(PrefsKeys::controlsLearned) != 0;
  if (controlsHelp) controlsHelp->SetActive(!learned);
  // Both flags start from the stored answer. On a device that has learned the controls, NoteDriven
  // and NoteFired then return at once and the preference is not written again; otherwise both
  // still have to happen.
  driven_ = fired_ = learned;
  StartRoutine(WaitForLocalPlayer());
}


void UIGame::Update() {
  const double now = world().unscaledTime();
  const Input& input = Input::Of(world());
  if (input.GetKeyDown(Key::Escape)) AskLeave();
  if (input.GetKeyDown(Key::Tab)) ToggleScoreboard();
  bool changed = false;
  // Checking the front is enough: every line gets the same lifetime when it is added at the back,
  // so the oldest expires first. Several may go in one frame, and the text is rebuilt once
  // afterwards.
  while (feedCount_ > 0 && feed_.front().until <= now) {
    DropOldestKill();
    changed = true;
  }
  if (changed) RefreshKillFeed();
  if (messageText && !messageText->text.empty() && now >= messageUntil_) {
    messageText->SetText("");
    messagePriority_ = 0;
  }
  // Building the text searches the world for tanks and sorts them, so it is redone at most four
  // times a second, and only while the board is visible.
  if (scoreboard && scoreboard->visible() && scoreboardText && now >= nextScoreboardRefresh_) {
    nextScoreboardRefresh_ = now + 0.25;
    scoreboardText->SetText(ScoreboardText());
  }
}

// --- knowing what is going on

void UIGame::DropOldestKill() {
  // Needs at least one shown line, which both callers check. With A, B, C shown, the rotation
  // gives B, C, A and the count drops to 2: A's string, with its buffer, becomes the next free
  // slot.
  std::rotate(feed_.begin(), feed_.begin() + 1, feed_.begin() + static_cast<std::ptrdiff_t>(feedCount_));
  --feedCount_;
}

void UIGame::AddKill(const std::string& killer, const Team* killerTeam, const std::string& victim, const Team& victimTeam) {
  if (feed_.size() < kKillFeedLines) feed_.resize(kKillFeedLines);  // a kill before Start
  // Keeps the slot index below in range: with 4 lines shown, the drop leaves 3, the new line goes
  // into slot 3 and the count is 4 again.
  if (feedCount_ == kKillFeedLines) DropOldestKill();
  FeedLine& line = feed_[feedCount_++];
  line.text.clear();
  if (killerTeam) {
    AppendColorMarkup(line.text, killerTeam->material, killer);
    line.text += "  >  ";
    AppendColorMarkup(line.text, victimTeam.material, victim);
  } else {
    AppendColorMarkup(line.text, victimTeam.material, victim);
    line.text += " was destroyed";
  }
  line.until = world().unscaledTime() + kKillFeedSeconds;
  RefreshKillFeed();
}

void UIGame::RefreshKillFeed() {
  if (!killFeed) return;
  feedText_.clear();
  // Only the first feedCount_ slots are joined; those after them may still hold the text of lines
  // that have left.
  for (size_t i = 0; i < feedCount_; ++i) {
    if (i > 0) feedText_ += '\n';
    feedText_ += feed_[i].text;
  }
  // Copied into the text's own room rather than handed over, so both keep theirs.
  if (killFeed->text != feedText_) killFeed->text.assign(feedText_);
}

void UIGame::ShowMessage(std::string_view text, double seconds, int priority) {
  if (!messageText) return;
  const double now = world().unscaledTime();
  // The lower message is dropped, not queued. A capture of priority 2 shown at 10 s for 4 s turns
  // away priority 1 until 14 s, while another 2 or a 3 replaces it immediately.
  if (priority < messagePriority_ && now < messageUntil_ && !messageText->text.empty()) return;
  if (messageText->text != text) messageText->text.assign(text);
  messageUntil_ = now + seconds;
  messagePriority_ = priority;
}

const std::string& UIGame::message() const {
  // Gives the returned reference something to refer to when there is no message widget. Otherwise
  // it refers to the live text, which changes with the next message.
  static const std::string none;
  return messageText ? messageText->text : none;
}

std::string UIGame::ScoreboardText() const {
  const GameManager* gm = GameManager::GetInstance(world());
  if (!gm) return "";
  std::vector<Player*> tanks;
  world().FindComponents(tanks, /*includeInactive=*/true);
  // More kills first, then fewer deaths, then the name: 5 kills and 2 deaths comes before 5 and 3,
  // which comes before 4 and 0.
  std::sort(tanks.begin(), tanks.end(), [](const Player* a, const Player* b) {
    if (a->kills != b->kills) return a->kills > b->kills;
    if (a->deaths != b->deaths) return a->deaths < b->deaths;
    return a->myName < b->myName;
  });
  std::string text;
  for (size_t t = 0; t < gm->teams.size(); ++t) {
    const Team& team = gm->teams[t];
    // The score list may be shorter than the team list; a missing entry counts as 0 points.
    const int32_t points = t < gm->score.size() ? gm->score[t] : 0;
    int players = 0;
    // Tanks without a name are left out here and in the loop below, so the number agrees with the
    // lines listed under the team.
    for (const Player* p : tanks) players += p->teamIndex == static_cast<int32_t>(t) && !p->myName.empty() ? 1 : 0;
    if (!text.empty()) text += "\n\n";
    text += ColorMarkup(team.material, team.name) + "   " + std::to_string(points) + (points == 1 ? " point" : " points");
    // Captures are the host's count; a client shows the points alone.
    if (gm->gameMode == GameMode::CTF && gm->isServer()) {
      const int32_t captures = gm->Captures(static_cast<int>(t));
      text += ", " + std::to_string(captures) + (captures == 1 ? " capture" : " captures");
    }
    text += "   (" + std::to_string(players) + (players == 1 ? " player)" : " players)");
    for (const Player* p : tanks) {
      if (p->teamIndex != static_cast<int32_t>(t) || p->myName.empty()) continue;
      const bool me = gm->localPlayer == p;
      text += "\n" + std::string(me ? "> " : "") + ColorMarkup(team.material, p->myName) + "   " +
              std::to_string(p->kills) + (p->kills == 1 ? " kill, " : " kills, ") + std::to_string(p->deaths) +
              (p->deaths == 1 ? " death" : " deaths") + (me ? " <" : "");
    }
  }
  return text;
}

void UIGame::ToggleScoreboard() {
  if (!scoreboard) return;
  if (scoreboard->visible()) {
    scoreboard->Hide();
    return;
  }
  // Filled before the window is shown, so it does not open with old figures; the new deadline then
  // keeps Update from building the same text again right away.
  if (scoreboardText) scoreboardText->SetText(ScoreboardText());
  nextScoreboardRefresh_ = world().unscaledTime() + 0.25;
  scoreboard->Show();
}

// NoteDriven and NoteFired mirror each other: whichever happens second calls LearnedControls.
// Repeated calls end at the first test, so they cost next to nothing during play.
void UIGame::NoteDriven() {
  if (driven_) return;
  driven_ = true;
  if (fired_) LearnedControls();
}

void UIGame::NoteFired() {
  if (fired_) return;
  fired_ = true;
  if (driven_) LearnedControls();
}

bool UIGame::controlsHelpShown() const { return controlsHelp && controlsHelp->activeSelf(); }

void UIGame::LearnedControls() {
  if (controlsHelp) controlsHelp->SetActive(false);
  // Without a preference store the help still goes away for this HUD, but nothing is remembered
  // and the next Start shows it again.
  if (auto* prefs = world().Instance<PreferenceStore>()) {
    prefs->SetInt(PrefsKeys::controlsLearned, 1);
    prefs->Flush();
  }
}

// --- leaving

void UIGame::AskLeave() {
  // Without a dialog there is no way to ask, so the request itself counts as the answer.
  if (!leaveDialog) {
    Leave();
    return;
  }
  if (leaveDialog->visible()) {
    leaveDialog->Hide();
  } else {
    leaveDialog->Show();
  }
}

void UIGame::CancelLeave() {
  if (leaveDialog) leaveDialog->Hide();
}

void UIGame::Leave() {
  if (leaveDialog) leaveDialog->Hide();
  GameManager* gm = GameManager::GetInstance(world());
  if (gm && NetworkSystem::Of(world()).serverActive() && !leaving_) {
    // The clients hear that the match ends with its host before the host goes: the call
    // leaves with the next network tick.
    leaving_ = true;
    gm->RpcHostLeaving();
    StartRoutine(LeaveSoon());
    return;
  }
  Disconnect();
}

Routine UIGame::LeaveSoon() {
  // Real time, so the delay does not depend on the world's time scale.
  co_await WaitRealSeconds{0.2};
  Disconnect();
}


Routine UIGame::WaitForLocalPlayer() {
  // The match object and the local tank may arrive frames after the HUD; look them up anew
  // on every frame rather than keep pointers across the wait.
  for (;;) {
    const GameManager* gm = GameManager::GetInstance(world());
    if (gm && gm->localPlayer) break;
    co_await NextFrame{};
  }
  SpentBattle::Used(world());
  if (aimIndicator) {
    // The result needs no null test: the loop ends only once a match object exists, and the
    // routine has not yielded since.
    Object* tank = GameManager::GetInstance(world())->LocalPlayerObject();
    Object* firingPoint = tank ? FindDescendant(*tank, kShotPosName) : nullptr;
    if (!firingPoint) {
      LogWarning("UIGame: the local tank has no '" + std::string(kShotPosName) + "' for the aim indicator.");
    } else if (Object* marker = world().Instantiate(*aimIndicator, firingPoint)) {
      // The offset is in the firing point's own frame, so the marker moves and turns with it and
      // needs no work in Update.
      marker->SetLocalPosition(kAimOffset);
    }
  }
  if (AudioManager* audio = AudioManager::GetInstance(world())) audio->PlayMusic(kBattleMusic);
}

void UIGame::PlayChange(Text& text) {
  if (auto* animation = text.object().GetComponent<Animation>()) animation->Play(kChangeAnimation);
}

void UIGame::OnTeamSizeChanged(SyncListOp, int index) {
  const GameManager* gm = GameManager::GetInstance(world());
  Slider* slider = Entry(teamSize, index);
  if (!gm || !slider || !InList(gm->size, index)) return;
  // The bar never clips a team: a battlefield's range is the usual largest team, and an
  // offline match with many bots may go past it.
  const auto members = static_cast<float>(gm->size[static_cast<size_t>(index)]);
  // The range grows before the value is set and is not reduced here: with a maximum of 4, a team
  // of 6 raises it to 6, and a later 3 shows as half.
  if (members > slider->maxValue) slider->maxValue = members;
  slider->SetValue(members);
}

void UIGame::OnTeamScoreChanged(SyncListOp, int index) {
  const GameManager* gm = GameManager::GetInstance(world());
  Text* text = Entry(teamScore, index);
  if (!gm || !text || !InList(gm->score, index)) return;
  text->SetText(std::to_string(gm->score[static_cast<size_t>(index)]));
  PlayChange(*text);
}

void UIGame::BumpKillCounter(int index) {
  Text* text = Entry(killCounter, index);
  if (!text) return;
  int32_t count = 0;
  const std::string& s = text->text;
  // The text is the counter's only storage. "7" becomes 8, while empty, non-numeric or too large a
  // number restarts from 0 and so shows 1.
  if (std::from_chars(s.data(), s.data() + s.size(), count).ec != std::errc()) count = 0;
  // Stops at the largest 32-bit value, since adding to it would be signed overflow.
  if (count < std::numeric_limits<int32_t>::max()) ++count;
  text->SetText(std::to_string(count));
  PlayChange(*text);
}

void UIGame::ToggleControls(bool state) {
  for (UIJoystick* stick : controls) {
    // Switches the whole object rather than the stick's fields; resetting a held drag is the work
    // of UIJoystick::OnEndDrag.
    if (stick) stick->object().SetActive(state);
  }
}

void UIGame::SetDeathText(const std::string& playerName, const Team& team) {
  ToggleControls(false);
  if (deathText) deathText->SetText("KILLED BY\n" + ColorMarkup(team.material, playerName));
}

void UIGame::ShowCapture(const std::string& playerName, const Team& team) {
  // This is the one shared buffer, emptied by the next ComposeMessage, so the text must be shown
  // before anything else composes. ShowMessage copies it.
  std::string& text = ComposeMessage();
  AppendColorMarkup(text, team.material, playerName);
  text += " CAPTURED THE FLAG FOR ";
  AppendColorMarkup(text, team.material, team.name);
  text += '!';
  ShowMessage(text, kCaptureSeconds, kCapturePriority);
}

void UIGame::SetSpawnDelay(float time) {
  if (!spawnDelayText) return;
  // Rounding up keeps the last second visible: 0.3 s left shows 1, where the cast alone would
  // already show 0.
  const double seconds = std::ceil(static_cast<double>(time));
  // Whole seconds as plain decimals; "-0" from a countdown just past its end reads "0".
  spawnDelayText->SetText(std::to_string(static_cast<long long>(seconds)));
}

void UIGame::DisableDeath() {
  ToggleControls(true);
  if (deathText) deathText->SetText("");
  if (spawnDelayText) spawnDelayText->SetText("");
}

void UIGame::SetGameOverText(const Team& team, int reward) {
  ToggleControls(false);
  if (AudioManager* audio = AudioManager::GetInstance(world())) audio->StopMusic();
  if (team.name == "RED") {
    playWin();
  } else {
    playLose();
  }
  // The winner's banner takes the middle of the screen: a death message there goes.
  if (deathText) deathText->SetText("");
  if (spawnDelayText) spawnDelayText->SetText("");
  if (leaveDialog) leaveDialog->Hide();
  if (gameOverText) {
    gameOverText->SetText("TEAM " + ColorMarkup(team.material, team.name) + " WINS!\nYou received " +
                          std::to_string(reward) + " GOLD");
  }
  // Written here because ShowGameOver receives neither the winner nor the reward and only opens
  // the menu.
  if (resultText) resultText->SetText(ResultText(team, reward));
}

std::string UIGame::ResultText(const Team& winner, int reward) const {
  std::string text = "TEAM " + ColorMarkup(winner.material, winner.name) + " WINS";
  const GameManager* gm = GameManager::GetInstance(world());
  const Player* me = gm ? gm->localPlayer : nullptr;
  if (!me) return text;
  // The index is checked before use because a tank's team may be negative or past the list. Teams
  // are compared by name, as the winner arrives without its index.
  const bool mine = me->teamIndex >= 0 && static_cast<size_t>(me->teamIndex) < gm->teams.size() &&
                    gm->teams[static_cast<size_t>(me->teamIndex)].name == winner.name;
  text += mine ? "\nYour team won!" : "\nYour team lost.";
  text += "\nYou: " + std::to_string(me->kills) + (me->kills == 1 ? " kill, " : " kills, ") + std::to_string(me->deaths) +
          (me->deaths == 1 ? " death, +" : " deaths, +") + std::to_string(reward) + " GOLD";
  return text;
}

void UIGame::ShowGameOver() {
  if (gameOverText) gameOverText->object().SetActive(false);
  if (gameOverMenu) gameOverMenu->Show();
  // The final menu offers an advertisement unless one was finished or skipped in this scene.
  if (AdsManager* ads = AdsManager::GetInstance(world()); ads && !ads->didShowAd()) ads->ShowAd(true);
}

void UIGame::playWin() { PlayOnce("WinSound", playerWin); }
void UIGame::playLose() { PlayOnce("LoseSound", playerLose); }

void UIGame::PlayOnce(std::string name, const AudioClip* clip) {
  // A plain object of the scene: the next scene load removes it with the rest.
  Object* carrier = world().CreateObject(std::move(name));
  auto* source = carrier->AddComponent<SoundSource>();
  source->spatial = false;
  source->loop = false;
  source->clip = clip;
  source->Play();
}

void UIGame::Restart() {
  // Requested before the load, because the HUD goes with this scene and cannot act in the menu
  // itself.
  UIRestartButton::Create(world());
  world().LoadScene(0);
}

void UIGame::Disconnect() {
  if (NetworkManager* manager = NetworkManager::Singleton(world())) {
    manager->StopHost();
  } else {
    // A battlefield hosted without the menu's manager (a test, a tool) stops its parts itself.
    NetworkSystem& net = NetworkSystem::Of(world());
    // Tested separately because a host runs both parts while a plain client has only the first.
    // The local client stops while its server is still up.
    if (net.clientActive()) net.StopClient();
    if (net.serverActive()) net.StopServer();
  }
  world().LoadScene(0);
}

void UIGame::Quit() {
  // The desktop program ends on this request; runs that ignore it are back in the menu.
  Application::Of(world()).Quit();
  world().LoadScene(0);
}

}  // namespace tanks
