// SignUpIn: the account part of the main menu. It offers Google and Facebook sign-in while no
// account is signed in (either button signs the device's own account in when that provider is
// not set up, as the embedded default has it), and once one is: creates a new player's balances (0 gold, 1 battle, no
// recharge yet), shows both balances live from the player database, shows Play and the game
// mode, and offers logout. It also asks before the application is left (Escape, logout).
//
// Two control sets switch together: signed in (the balances, Play, game mode, logout) and
// signed out (the two sign-in buttons). The sign-in state subscription and both balance
// listeners belong to the screen and end with it; database and sign-in completions find the
// screen again by its object's id, so a destroyed screen is never touched. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/cloud_paths.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "platform/engine.h"
#include "platform/ui.h"

namespace tanks {

class SignUpIn : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "SignUpIn";
  static constexpr std::string_view kLogoutText = "Are you sure you want to logout and exit the game?";
  static constexpr std::string_view kExitText = "Do you want to exit the game?";

  // --- scene data
  platform::Text* Info = nullptr;       // the gold balance
  platform::Text* InfoGames = nullptr;  // the battle count
  platform::Object* SignInButton = nullptr;
  platform::Object* FsignInButton = nullptr;
  platform::Object* PlayButton = nullptr;
  platform::Object* ModeButton = nullptr;
  platform::Object* GoldBalanceButton = nullptr;
  platform::Object* GamesBalanceButton = nullptr;
  platform::Object* LogoutButton = nullptr;
  platform::Window* Dialog = nullptr;
  platform::Text* DialogText = nullptr;
  // Shown while the authentication service is still trying to sign the device in (an account
  // server that is down or slow at launch); "Signing in...".
  platform::Object* SigningIn = nullptr;

  // --- state
  std::optional<platform::AuthUser> signedInUser;
  std::string Reason;  // why the dialog is open: "Logout", "Exit" or ""

  template <class B>
  static void Describe(B& t) {
    t.Field("Info", &SignUpIn::Info)
        .Field("InfoGames", &SignUpIn::InfoGames)
        .Field("SignInButton", &SignUpIn::SignInButton)
        .Field("FsignInButton", &SignUpIn::FsignInButton)
        .Field("PlayButton", &SignUpIn::PlayButton)
        .Field("ModeButton", &SignUpIn::ModeButton)
        .Field("GoldBalanceButton", &SignUpIn::GoldBalanceButton)
        .Field("GamesBalanceButton", &SignUpIn::GamesBalanceButton)
        .Field("LogoutButton", &SignUpIn::LogoutButton)
        .Field("Dialog", &SignUpIn::Dialog)
        .Field("DialogText", &SignUpIn::DialogText)
        .Field("SigningIn", &SignUpIn::SigningIn);
    t.Message("googleSignInButton", &SignUpIn::googleSignInButton)
        .Message("FacebookSignInButton", &SignUpIn::FacebookSignInButton)
        .Message("OpenLogoutDialog", &SignUpIn::OpenLogoutDialog)
        .Message("DialogConfirm", &SignUpIn::DialogConfirm)
        .Message("DialogDismiss", &SignUpIn::DialogDismiss);
  }


  void AuthStateChanged();
  void HandleValueChanged(const platform::DataResult& args);
  void HandleValueChangedGames(const platform::DataResult& args);
  void googleSignInButton();
  void FacebookSignInButton();
  void onFacebookLogIn(const platform::ProviderResult& result);
  void SignInFacebook(const std::string& accessToken);
  void OpenDialog(std::string_view source);
  void OpenLogoutDialog() { OpenDialog("Logout"); }
  void DialogConfirm();
  void DialogDismiss();
  void Logout();

  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void ShowSignedIn(bool signedIn);
  void StopListening();
  void OnGoldRead(const platform::DataResult& read);
  void OnBattlesRead(const platform::DataResult& read);
  void OnGoogleToken(const platform::ProviderResult& result);
  void OnSignedIn(const platform::SignInResult& result);
  void OnLocalSignedIn(const platform::SignInResult& result);
  void OnFacebookSignedIn(const platform::SignInResult& result);
  void Quit();
  // A completion handler that calls `then` on this screen only while it still exists.
  template <class Arg>
  std::function<void(const Arg&)> Later(void (SignUpIn::*then)(const Arg&));

  platform::SignInFollower signIn_;
  platform::ListenerId goldListener_ = 0, battlesListener_ = 0;
};

}  // namespace tanks
