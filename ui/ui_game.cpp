#include "ui/ui_game.h"

#include "ui/ads_manager.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "match/game_manager.h"
#include "platform/networking.h"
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

const AudioClip* ResolveClip(const std::string& name, const Object& owner) {
  if (name.empty()) return nullptr;
  const AudioClip* clip = FindAudioClip(name);
  if (!clip) LogWarning("UIGame on '" + owner.name() + "': no audio clip named '" + name + "'.");
  return clip;
}

Object* FindDescendant(const Object& root, std::string_view name) {
  for (Object* child : root.children()) {
    if (child->name() == name) return child;
    if (Object* found = FindDescendant(*child, name)) return found;
  }
  return nullptr;
}

template <class T>
T* Entry(const std::vector<T*>& list, int index) {
  return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : nullptr;
}

bool InList(const SyncListInt& list, int index) { return index >= 0 && static_cast<size_t>(index) < list.size(); }

}  // namespace

void UIGame::Awake() {
  if (!playerWin) playerWin = ResolveClip(playerWinName_, object());
  if (!playerLose) playerLose = ResolveClip(playerLoseName_, object());
}

void UIGame::Start() {
  StartRoutine(WaitForLocalPlayer());
  StartRoutine(ClearCaptureText());
}

// One routine for the HUD's life, so a capture message costs no allocation.
Routine UIGame::ClearCaptureText() {
  for (;;) {
    co_await WaitUntil{[this] { return captureShownUntil_ >= 0.0 && world().time() >= captureShownUntil_; }};
    captureShownUntil_ = -1.0;
    if (captureText) captureText->SetText("");
  }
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
    Object* tank = GameManager::GetInstance(world())->LocalPlayerObject();
    Object* firingPoint = tank ? FindDescendant(*tank, kShotPosName) : nullptr;
    if (!firingPoint) {
      LogWarning("UIGame: the local tank has no '" + std::string(kShotPosName) + "' for the aim indicator.");
    } else if (Object* marker = world().Instantiate(*aimIndicator, firingPoint)) {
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
  if (std::from_chars(s.data(), s.data() + s.size(), count).ec != std::errc()) count = 0;
  if (count < std::numeric_limits<int32_t>::max()) ++count;
  text->SetText(std::to_string(count));
  PlayChange(*text);
}

void UIGame::ToggleControls(bool state) {
  for (UIJoystick* stick : controls) {
    if (stick) stick->object().SetActive(state);
  }
}

void UIGame::SetDeathText(const std::string& playerName, const Team& team) {
  ToggleControls(false);
  if (deathText) deathText->SetText("KILLED BY\n" + ColorMarkup(team.material, playerName));
}

void UIGame::ShowCapture(const std::string& playerName, const Team& team) {
  if (!captureText) return;
  captureText->SetText(ColorMarkup(team.material, playerName) + " CAPTURED THE FLAG FOR " +
                       ColorMarkup(team.material, team.name) + "!");
  captureShownUntil_ = world().time() + kCaptureSeconds;
}

void UIGame::SetSpawnDelay(float time) {
  if (!spawnDelayText) return;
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
  if (gameOverText) {
    gameOverText->SetText("TEAM " + ColorMarkup(team.material, team.name) + " WINS!\nYou received " +
                          std::to_string(reward) + " GOLD");
  }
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
  UIRestartButton::Create(world());
  world().LoadScene(0);
}

void UIGame::Disconnect() {
  if (NetworkManager* manager = NetworkManager::Singleton(world())) manager->StopHost();
  world().LoadScene(0);
}

void UIGame::Quit() {
  // The desktop program ends on this request; runs that ignore it are back in the menu.
  Application::Of(world()).Quit();
  world().LoadScene(0);
}

}  // namespace tanks
