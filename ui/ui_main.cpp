/*
 * Connects the menu's widgets to the preferences, the signed-in account and the player database. A
 * press of Play makes two database round trips, ContinuePlay checking the count and OnBattleSpent
 * recording the spent battle, before the match starter runs under a timeout. A failed read, an
 * unreachable spend or a failed start ends in OnConnectionError, while an empty or refused balance
 * opens OutDialog. The spent battle is kept in the world's SpentBattle record, so a later menu's
 * Start can still give it back. readingBattles_ and timeoutRunning_ together keep a second Play
 * from starting while one is under way.
 */
#include "ui/ui_main.h"

#include "ui/store_pages.h"

#include <cstdint>
#include <cstdio>
#include <strings.h>

#include <utility>

#include "match/game_types.h"
#include "platform/audio.h"
#include "platform/networking.h"
#include "platform/os.h"
#include "platform/preferences.h"
#include "storage/encryptor.h"
#include "storage/prefs_keys.h"
#include "ui/audio_manager.h"
#include "ui/match_starter.h"
#include "ui/spent_battle.h"

namespace tanks {

using namespace platform;

namespace {

// "true" and "false" in any letter case; anything else reads as the default, on.
bool ParseBool(const std::string& text) { return strcasecmp(text.c_str(), "false") != 0; }

// A window the scene leaves unset is skipped, so callers pass their fields without checking them.
void ShowWindow(Window* w, bool shown) {
  if (!w) return;
  if (shown) {
    w->Show();
  } else {
    w->Hide();
  }
}

}  // namespace

// The number is padded to four digits: 42 gives "User0042". The buffer has room for those digits
// and the terminator.
std::string UIMain::DefaultPlayerName(Random& random) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", random.Range(1, 9999));
  return std::string("User") + digits;
}

// The handler holds a component reference instead of `this`. When the answer arrives after the
// menu is gone, get() gives null and the result is dropped.
DataHandler UIMain::Later(void (UIMain::*then)(const DataResult&)) {
  return [self = ComponentRef(*this), then](const DataResult& result) {
    if (UIMain* menu = self.get()) (menu->*then)(result);
  };
}

void UIMain::Awake() {
  // Before any other menu component starts: the tank list reads the stored choice then.
  WriteDefaults();
}

void UIMain::Start() {
  // Back in the menu with a battle still waiting: its match never started.
  GiveBackBattle();
  LogInfo("UIMain: setting up the authentication service.");
  // This callback holds a plain `this`, which is why OnDestroy has to stop the follower. The
  // direct call below reads the current user at once instead of waiting for a change.
  signIn_.Start(world(), [this] { AuthStateChanged(); });
  AuthStateChanged();
  FillWidgets();
  // A store button with no page to open is not offered at all.
  if (rateButton) rateButton->SetActive(!RatePage().empty());
  if (moreGamesButton) moreGamesButton->SetActive(!MoreGamesPage().empty());
  // Filling the widgets comes first, because OnMusicChanged reads the toggle. The listeners are
  // added last, so loading the stored values does not run them; music and volume are therefore
  // applied by hand here.
  OnMusicChanged(musicToggle && musicToggle->isOn);
  OnVolumeChanged(volumeSlider ? volumeSlider->value : 1.f);
  if (gameModeDrop) gameModeDrop->onValueChanged.Add([this](int32_t v) { OnGameModeChanged(v); });
  if (networkDrop) networkDrop->onValueChanged.Add([this](int32_t v) { OnNetworkChanged(v); });
  if (musicToggle) musicToggle->onValueChanged.Add([this](bool v) { OnMusicChanged(v); });
  if (volumeSlider) volumeSlider->onValueChanged.Add([this](float v) { OnVolumeChanged(v); });
}

void UIMain::OnDestroy() {
  signIn_.Stop();
}

void UIMain::WriteDefaults() {
  auto* prefs = world().Instance<PreferenceStore>();
  if (!prefs) {
    LogWarning("UIMain: no preference store; the settings are not kept.");
    return;
  }
  // Each default is written only where its key is absent, so a player's earlier choice survives
  // every later start.
  auto missing = [&](std::string_view key) { return !prefs->HasKey(key); };
  if (missing(PrefsKeys::playerName)) prefs->SetString(PrefsKeys::playerName, DefaultPlayerName(world().random()));
  if (missing(PrefsKeys::networkMode)) prefs->SetInt(PrefsKeys::networkMode, static_cast<int32_t>(NetworkMode::Offline));
  if (missing(PrefsKeys::gameMode)) prefs->SetInt(PrefsKeys::gameMode, static_cast<int32_t>(GameMode::TDM));
  if (missing(PrefsKeys::serverAddress)) prefs->SetString(PrefsKeys::serverAddress, "127.0.0.1");
  if (missing(PrefsKeys::playMusic)) prefs->SetString(PrefsKeys::playMusic, "true");
  if (missing(PrefsKeys::appVolume)) prefs->SetFloat(PrefsKeys::appVolume, 1.f);
  if (missing(PrefsKeys::botSkill)) prefs->SetInt(PrefsKeys::botSkill, 0);  // a new player meets easy bots
  // These two values are stored encrypted. If encryption yields nothing, the key stays missing and
  // the next Awake tries again.
  for (std::string_view key : {PrefsKeys::activeTank, PrefsKeys::availableGames}) {
    if (!missing(key)) continue;
    if (auto zero = Encryptor::Encrypt(world(), "0")) prefs->SetString(key, *zero);
  }
  prefs->Flush();
}

void UIMain::FillWidgets() {
  const auto* prefs = world().Instance<PreferenceStore>();
  if (!prefs) return;
  if (nameField) nameField->SetText(prefs->GetString(PrefsKeys::playerName));
  if (networkDrop) networkDrop->SetValue(prefs->GetInt(PrefsKeys::networkMode));
  if (gameModeDrop) gameModeDrop->SetValue(prefs->GetInt(PrefsKeys::gameMode));
  // A stored skill outside 0 to 2 would match no level, so 3 or -1 selects 0. Closing the settings
  // then stores that 0.
  if (botSkillDrop) {
    const int32_t skill = prefs->GetInt(PrefsKeys::botSkill);
    botSkillDrop->SetValue(skill >= 0 && skill <= 2 ? skill : 0);
  }
  if (serverField) serverField->SetText(prefs->GetString(PrefsKeys::serverAddress));
  if (musicToggle) musicToggle->isOn = ParseBool(prefs->GetString(PrefsKeys::playMusic));
  if (volumeSlider) volumeSlider->SetValue(prefs->GetFloat(PrefsKeys::appVolume, 1.f));
}

// Runs at Start and on each account change. Signing out clears the user, which blocks Play and
// makes pending battle answers return early.
void UIMain::AuthStateChanged() {
  auto* auth = world().Instance<AuthService>();
  const auto user = auth ? auth->currentUser() : std::nullopt;
  if (!user) {
    signedInUser.reset();
    return;
  }
  signedInUser = user;
  if (auto* db = world().Instance<Database>()) db->Read(kVersionPath, Later(&UIMain::OnVersion));
}

void UIMain::OnVersion(const DataResult& read) {
  // Nothing published (the embedded default publishes nothing) is no newer version.
  if (read.faulted || !read.completed || !read.snapshot.exists) return;
  // The versions are compared as text: with an own version of "1.0", a published "1.0" stays
  // silent and "1.1" opens the notice.
  if (read.snapshot.Text() != applicationVersion) ShowWindow(DialogUpdate, true);
}

// --- Play

void UIMain::Play() {
  auto* db = world().Instance<Database>();
  if (!db) {
    LogWarning("UIMain: there is no player database, so no battle can be spent: Play does nothing.");
    OnConnectionError("This device's player data cannot be opened: is its data folder writable?");
    return;
  }
  // A second press while the battle count is on its way (a double click) starts nothing more.
  if (!signedInUser || timeoutRunning_ || readingBattles_) return;
  // Raised before the read, so a result delivered at once would still find it set and clear it.
  readingBattles_ = true;
  db->Read(BattlePath(signedInUser->userId), Later(&UIMain::ContinuePlay));
}

void UIMain::ContinuePlay(const DataResult& read) {
  // Cleared before any check, so every early return below leaves Play usable again.
  readingBattles_ = false;
  if (!signedInUser) return;
  if (read.faulted || !read.completed) {
    OnConnectionError("Your battles could not be read" + (read.error.empty() ? std::string(".") : ": " + read.error));
    return;
  }
  const auto n = read.snapshot.AsInt32();
  if (!n) {
    // Missing or not a number: no battle can be spent, and the player is told so.
    OnConnectionError("Your battle count cannot be read.");
    return;
  }
  AvailableGames = *n;
  if (*n <= 0) {
    ShowWindow(OutDialog, true);
    return;
  }
  // One battle is spent in one step; the database's answer carries the match token that
  // redeems this match's reward (or gives the battle back), and the match starts with it.
  auto* db = world().Instance<Database>();
  if (!db) return;
  // Raised again for the second round trip; otherwise a press while the spend is pending could
  // take another battle.
  readingBattles_ = true;
  // A relative change keeps what happened since the read: if 5 was read and 3 were added
  // meanwhile, the count goes from 8 to 7, where writing 4 would lose the recharge.
  db->Increment(BattlePath(signedInUser->userId), -1, Later(&UIMain::OnBattleSpent));
}

void UIMain::OnBattleSpent(const DataResult& spent) {
  readingBattles_ = false;
  if (!signedInUser) return;
  if (!spent.completed || spent.faulted) {
    // Only an unreachable database counts as a connection failure. Any other failed spend is taken
    // as a refusal and shown as being out of battles.
    if (spent.unreachable) {
      LogWarning("UIMain: the battle could not be spent (" + spent.error + "); no match starts.");
      OnConnectionError("The battle could not be spent: " + spent.error);
    } else {
      LogWarning("UIMain: the account refused to spend a battle (" + spent.error + ").");
      ShowWindow(OutDialog, true);
    }
    return;
  }
  // An answer without a number falls back on the count read before: 5 becomes 4.
  AvailableGames = spent.snapshot.AsInt32().value_or(AvailableGames - 1);
  // Recorded before the starter runs, because a start that fails at once goes through
  // OnConnectionError, which gives back whatever this record holds.
  SpentBattle& battle = SpentBattle::Of(world());
  battle.userId = signedInUser->userId;
  battle.matchToken = spent.token;
  ShowWindow(loadingWindow, true);
  const auto* prefs = world().Instance<PreferenceStore>();
  const auto mode = static_cast<NetworkMode>(prefs ? prefs->GetInt(PrefsKeys::networkMode) : 2);
  // The timeout runs before the starter is called, so an immediate failure finds it and stops it.
  // Started afterwards, it would report a second error ten seconds later.
  timeoutRunning_ = true;
  timeout_ = StartRoutine(HandleTimeout());
  const auto* starter = world().Instance<MatchStarter>();
  if (!starter || !starter->start || !starter->start(mode)) OnConnectionError("It could not be set up on this device.");
}

Routine UIMain::HandleTimeout() {
  co_await WaitSeconds{kPlayTimeout};
  // Cleared before OnConnectionError is called, which would otherwise stop the very routine that
  // is calling it.
  timeoutRunning_ = false;
  if (NetworkManager* manager = NetworkManager::Singleton(world())) {
    NetworkSystem::Of(world()).SetNetworkSceneName(world().activeSceneName());
    manager->StopHost();
  }
  OnConnectionError("No match started within " + std::to_string(static_cast<int>(kPlayTimeout)) + " seconds.");
}

// Shared end of the failure paths, including those where no battle was spent yet; GiveBackBattle
// then finds an empty record and does nothing.
void UIMain::OnConnectionError(const std::string& why) {
  if (timeoutRunning_) StopRoutine(timeout_);
  timeoutRunning_ = false;
  GiveBackBattle();
  ShowWindow(loadingWindow, false);
  if (connectionErrorText) connectionErrorText->SetText(std::string(kNotStarted) + (why.empty() ? "" : "\n" + why));
  ShowWindow(connectionErrorWindow, true);
}

// A non-empty userId marks a battle waiting to be returned. The record is emptied before the
// database is asked, so a second call, from another error or the next Start, returns at once.
void UIMain::GiveBackBattle() {
  SpentBattle& spent = SpentBattle::Of(world());
  if (spent.userId.empty()) return;
  const std::string path = BattlePath(spent.userId);
  const std::string token = std::exchange(spent.matchToken, {});
  spent.userId.clear();
  auto* db = world().Instance<Database>();
  if (!db || token.empty()) return;
  LogInfo("UIMain: the match did not start, so its battle is given back.");
  // Added to the count as it is now, so a recharge claimed meanwhile is kept; the spend's
  // token lets it count once, and voids that match's reward.
  db->Increment(path, 1, [](const DataResult& back) {
    // Uses nothing of the menu, so it needs no Later and may run after the menu is destroyed.
    if (back.faulted) LogWarning("UIMain: the battle could not be given back: " + back.error);
  }, token);
}

// --- dialogs and settings

void UIMain::OutDismiss() { ShowWindow(OutDialog, false); }
void UIMain::OpenShow() { ShowWindow(GameDialog, true); }
void UIMain::OpenDismiss() { ShowWindow(GameDialog, false); }
void UIMain::OpenGame() {
  ShowWindow(GameDialog, false);
  OpenMoltrane(kSisterApplication);
}
void UIMain::CloseConnectionError() { ShowWindow(connectionErrorWindow, false); }
void UIMain::CloseUpdate() { ShowWindow(DialogUpdate, false); }
void UIMain::OpenTanks() { ShowWindow(tankWindow, true); }
void UIMain::CloseTanks() {
  ShowWindow(tankWindow, false);
  // The choice itself is stored unflushed; leaving the screen is a save point.
  if (auto* prefs = world().Instance<PreferenceStore>()) prefs->FlushIfDirty();
}

// Tries to launch the application itself first and falls back on the more-games page. With neither
// available, nothing happens.
void UIMain::OpenMoltrane(std::string_view bundleId) {
  if (LaunchApplication(bundleId)) return;
  const std::string page = MoreGamesPage();
  if (!page.empty()) OpenUrl(page);
}

std::string UIMain::RatePage() const {
  const auto* pages = world().Instance<StorePages>();
  if (pages && !pages->rate.empty()) return pages->rate;
  // An id such as "com.example.XXXXXX" yields no page, which hides the button in Start and makes
  // RateApp only log.
  if (packageId.empty() || packageId.ends_with("XXXXXX")) return "";
  return storePage + packageId;
}

std::string UIMain::MoreGamesPage() const {
  const auto* pages = world().Instance<StorePages>();
  return pages ? pages->moreGames : "";
}

void UIMain::OnGameModeChanged(int32_t value) {
  auto* prefs = world().Instance<PreferenceStore>();
  if (!prefs) return;
  prefs->SetInt(PrefsKeys::gameMode, value);
  prefs->Flush();
}

// The argument is ignored and the toggle is read instead, so without a toggle the music source is
// disabled. The source is switched before the track is requested.
void UIMain::OnMusicChanged(bool) {
  AudioManager* audio = AudioManager::GetInstance(world());
  if (!audio) return;
  if (audio->musicSource) audio->musicSource->SetEnabled(musicToggle && musicToggle->isOn);
  audio->PlayMusic(0);
}

void UIMain::OnVolumeChanged(float value) {
  if (volumeSlider) volumeSlider->SetValue(value);
  Audio::Of(world()).SetMasterVolume(value);
}

void UIMain::OpenSettings() { ShowWindow(settingsWindow, true); }

// The game mode is absent here because OnGameModeChanged has already stored it. A widget the scene
// lacks leaves its key untouched, and one flush at the end covers all the writes.
void UIMain::CloseSettings() {
  auto* prefs = world().Instance<PreferenceStore>();
  if (prefs) {
    if (nameField) prefs->SetString(PrefsKeys::playerName, nameField->text);
    if (networkDrop) prefs->SetInt(PrefsKeys::networkMode, networkDrop->value);
    if (botSkillDrop) prefs->SetInt(PrefsKeys::botSkill, botSkillDrop->value);
    if (serverField) prefs->SetString(PrefsKeys::serverAddress, serverField->text);
    // Written capitalised, unlike the default "true"; ParseBool ignores case, so both read back
    // alike.
    if (musicToggle) prefs->SetString(PrefsKeys::playMusic, musicToggle->isOn ? "True" : "False");
    if (volumeSlider) prefs->SetFloat(PrefsKeys::appVolume, volumeSlider->value);
    prefs->Flush();
  }
  ShowWindow(settingsWindow, false);
}

void UIMain::RateApp() {
  const std::string address = RatePage();
  if (address.empty()) {
    LogWarning("UIMain: You didn't replace your app links!");
    return;
  }
  OpenUrl(address);
}

}  // namespace tanks
