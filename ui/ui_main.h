// UIMain: the main menu. At its start it writes every missing preference default, fills the
// settings widgets from the preferences, applies the music switch and the volume, follows
// the signed-in account (for Play, and to compare the published application version with its
// own; the account screen creates and shows the balances), and runs the Play flow: one
// battle is taken from the player database, the match is started in the stored network mode
// and watched for 10 seconds, and a failure shows the connection error window.
//
// States: idle; out of battles (OutDialog); starting a match (loadingWindow, timeout
// running); connection error (connectionErrorWindow); update notice (DialogUpdate); sister
// application (GameDialog); settings and tank selection windows. The game mode is stored at
// every change of its drop-down, the other settings when the settings window closes.
// Database completions find the menu again by its object's id, so a menu destroyed by the
// battlefield loading is never touched. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/cloud_paths.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "ui/play_button_target.h"

namespace tanks {

class UIMain : public PlayButtonTarget {
 public:
  static constexpr std::string_view kTypeName = "UIMain";
  static constexpr double kPlayTimeout = 10.0;  // seconds for a match to start after Play
  static constexpr std::string_view kSisterApplication = "com.moltrane";

  // --- scene data
  platform::Window* loadingWindow = nullptr;
  platform::Window* connectionErrorWindow = nullptr;
  platform::Text* connectionErrorText = nullptr;  // says why a Play started no match
  platform::Window* settingsWindow = nullptr;
  platform::Window* tankWindow = nullptr;
  platform::InputField* nameField = nullptr;
  platform::Dropdown* networkDrop = nullptr;   // option index = NetworkMode
  platform::Dropdown* gameModeDrop = nullptr;  // option index = GameMode
  platform::Dropdown* botSkillDrop = nullptr;  // option index = the bots' skill level (0 easy)
  platform::InputField* serverField = nullptr;
  platform::Toggle* musicToggle = nullptr;
  platform::Slider* volumeSlider = nullptr;
  platform::Window* OutDialog = nullptr;
  platform::Window* GameDialog = nullptr;
  platform::Window* DialogUpdate = nullptr;
  platform::Object* rateButton = nullptr;       // hidden while no store page is set
  platform::Object* moreGamesButton = nullptr;  // likewise
  std::string applicationVersion = "1.0";
  // The store's application-details page; the package id is appended to it.
  std::string storePage = "https://play.google.com/store/apps/details?id=";
  std::string packageId;  // this application's store id; "...XXXXXX" marks an unconfigured build

  // --- state
  int32_t AvailableGames = 0;
  std::optional<platform::AuthUser> signedInUser;

  template <class B>
  static void Describe(B& t) {
    t.Field("loadingWindow", &UIMain::loadingWindow)
        .Field("connectionErrorWindow", &UIMain::connectionErrorWindow)
        .Field("connectionErrorText", &UIMain::connectionErrorText)
        .Field("settingsWindow", &UIMain::settingsWindow)
        .Field("tankWindow", &UIMain::tankWindow)
        .Field("nameField", &UIMain::nameField)
        .Field("networkDrop", &UIMain::networkDrop)
        .Field("gameModeDrop", &UIMain::gameModeDrop)
        .Field("botSkillDrop", &UIMain::botSkillDrop)
        .Field("serverField", &UIMain::serverField)
        .Field("musicToggle", &UIMain::musicToggle)
        .Field("volumeSlider", &UIMain::volumeSlider)
        .Field("OutDialog", &UIMain::OutDialog)
        .Field("GameDialog", &UIMain::GameDialog)
        .Field("DialogUpdate", &UIMain::DialogUpdate)
        .Field("rateButton", &UIMain::rateButton)
        .Field("moreGamesButton", &UIMain::moreGamesButton)
        .Field("applicationVersion", &UIMain::applicationVersion)
        .Field("storePage", &UIMain::storePage)
        .Field("packageId", &UIMain::packageId);
    t.Message("Play", &UIMain::PlayPressed)
        .Message("OutDismiss", &UIMain::OutDismiss)
        .Message("OpenShow", &UIMain::OpenShow)
        .Message("OpenDismiss", &UIMain::OpenDismiss)
        .Message("OpenGame", &UIMain::OpenGame)
        .Message("OpenSettings", &UIMain::OpenSettings)
        .Message("CloseSettings", &UIMain::CloseSettings)
        .Message("OpenTanks", &UIMain::OpenTanks)
        .Message("CloseTanks", &UIMain::CloseTanks)
        .Message("CloseConnectionError", &UIMain::CloseConnectionError)
        .Message("CloseUpdate", &UIMain::CloseUpdate)
        .Message("RateApp", &UIMain::RateApp);
  }


  // "User" and four digits, 0001 to 9998.
  static std::string DefaultPlayerName(platform::Random& random);

  void Play() override;
  void PlayPressed() { Play(); }
  // The match did not start: the battle goes back and the error window says why (`why`,
  // when known, under the general line).
  void OnConnectionError(const std::string& why = "");
  static constexpr std::string_view kNotStarted = "The match could not be started.";
  void OutDismiss();
  void OpenShow();
  void OpenDismiss();
  void OpenGame();
  void OpenMoltrane(std::string_view bundleId);
  void OnNetworkChanged(int32_t value) {}
  void OnGameModeChanged(int32_t value);
  void OnMusicChanged(bool value);
  void OnVolumeChanged(float value);
  void OpenSettings();
  void CloseSettings();
  void OpenTanks();
  void CloseTanks();
  void CloseConnectionError();
  void CloseUpdate();
  void RateApp();
  // The page RATE US opens: the settings' page, else the store page of a configured
  // packageId; empty when there is none (the button is then hidden).
  std::string RatePage() const;
  std::string MoreGamesPage() const;
  void AuthStateChanged();

  // True while the Play timeout runs.
  bool startingMatch() const { return timeoutRunning_; }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  void WriteDefaults();
  void FillWidgets();
  void ContinuePlay(const platform::DataResult& read);
  void OnBattleSpent(const platform::DataResult& spent);
  platform::Routine HandleTimeout();
  // Returns the battle Play took when its match did not start (once).
  void GiveBackBattle();
  // A database handler that runs `then` on this menu only while it still exists.
  platform::DataHandler Later(void (UIMain::*then)(const platform::DataResult&));
  void OnVersion(const platform::DataResult& read);

  platform::RoutineHandle timeout_;
  platform::SignInFollower signIn_;
  bool timeoutRunning_ = false;
  bool readingBattles_ = false;  // Play asked for the battle count and waits for it
};

}  // namespace tanks
