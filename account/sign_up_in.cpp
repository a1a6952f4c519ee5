/*
 * Carries the menu through sign-in as a chain of asynchronous steps. A button gets a token from a
 * provider or falls back to the device's own credential, the authentication service answers, and a
 * state report reaches AuthStateChanged, which reads both balances once and then listens to them.
 * signedInUser and the two listener ids are the shared state: they decide whether a report is new
 * and whether a late read may still subscribe. Answers to reads, listeners and sign-ins come
 * through Later, while the sign-in follower holds the screen directly and has to be stopped in
 * OnDestroy.
 */
#include "account/sign_up_in.h"

#include "platform/input.h"
#include "platform/log.h"
#include "platform/ui.h"

namespace tanks {

using namespace platform;

namespace {

// Scene fields start as null, so a control the scene does not assign is skipped.
void SetShown(Object* control, bool shown) {
  if (control) control->SetActive(shown);
}

}  // namespace

// Keeps a ComponentRef instead of `this` and resolves it when the answer arrives. One-off reads
// and sign-ins are not cancelled in OnDestroy, so a plain pointer could dangle by then.
template <class Arg>
std::function<void(const Arg&)> SignUpIn::Later(void (SignUpIn::*then)(const Arg&)) {
  return [self = ComponentRef(*this), then](const Arg& result) {
    if (SignUpIn* screen = self.get()) (screen->*then)(result);
  };
}

void SignUpIn::Start() {
  LogInfo("SignUpIn: setting up the authentication service.");
  signIn_.Start(world(), [this] { AuthStateChanged(); });
  // Asked directly as well, for an account that was signed in before this screen started. If both
  // paths report it before a read has answered, the reads go out twice and the listener checks in
  // OnGoldRead and OnBattlesRead keep one listener each.
  AuthStateChanged();
  // The gold button marks a signed-in screen, since ShowSignedIn(true) has just turned it on if
  // there is an account. If it is off or unassigned, Play and the mode choice are hidden.
  if (!GoldBalanceButton || !GoldBalanceButton->activeSelf()) {
    SetShown(PlayButton, false);
    SetShown(ModeButton, false);
  }
}

void SignUpIn::OnDestroy() {
  // This callback captured a bare `this`, so it must end before the screen does.
  signIn_.Stop();
  StopListening();
}

void SignUpIn::Update() {
  // Escape during the logout question turns it into the exit question, because OpenDialog
  // overwrites Reason.
  if (Input::Of(world()).GetKeyDown(Key::Escape)) OpenDialog("Exit");
  const auto* auth = world().Instance<AuthService>();
  const bool trying = auth && !auth->currentUser() && auth->signingIn();
  // Compared first, so SetActive runs on a change and not every frame.
  if (SigningIn && SigningIn->activeSelf() != trying) SigningIn->SetActive(trying);
}

void SignUpIn::ShowSignedIn(bool signedIn) {
  for (Object* c : {GoldBalanceButton, GamesBalanceButton, PlayButton, ModeButton, LogoutButton}) SetShown(c, signedIn);
  SetShown(SignInButton, !signedIn);
  SetShown(FsignInButton, !signedIn);
}

// --- sign-in state and balances

void SignUpIn::AuthStateChanged() {
  auto* auth = world().Instance<AuthService>();
  const auto user = auth ? auth->currentUser() : std::nullopt;
  if (!user) return;  // the controls stay as they are
  // The same account reported again (its state changed twice) keeps its listeners.
  if (signedInUser && signedInUser->userId == user->userId && (goldListener_ || battlesListener_)) return;
  // The previous account's listeners end here, and their ids return to 0; a nonzero id would make
  // the read handlers below return without subscribing for the new account.
  StopListening();
  signedInUser = user;
  LogInfo("Signed in " + user->userId);
  ShowSignedIn(true);
  auto* db = world().Instance<Database>();
  if (!db) {
    LogWarning("SignUpIn: there is no player database; the balances are not shown.");
    return;
  }
  db->Read(GoldPath(user->userId), Later(&SignUpIn::OnGoldRead));
  db->Read(BattlePath(user->userId), Later(&SignUpIn::OnBattlesRead));
}

// A read that faulted or never ran creates nothing and subscribes nothing: a missing value is
// only taken as a new account when the database could say so.
void SignUpIn::OnGoldRead(const DataResult& read) {
  auto* db = world().Instance<Database>();
  // A listener id already set means an earlier read got here first. Subscribing again would
  // overwrite that id, and the first listener could no longer be stopped.
  if (!db || !signedInUser || !read.completed || read.faulted || goldListener_) return;
  const std::string path = GoldPath(signedInUser->userId);
  if (!read.snapshot.exists) db->Write(path, std::int64_t{0});
  goldListener_ = db->Listen(path, Later(&SignUpIn::HandleValueChanged));
}

void SignUpIn::OnBattlesRead(const DataResult& read) {
  auto* db = world().Instance<Database>();
  if (!db || !signedInUser || !read.completed || read.faulted || battlesListener_) return;
  const std::string path = BattlePath(signedInUser->userId);
  if (!read.snapshot.exists) {
    db->Write(path, std::int64_t{1});
    db->Write(BattleTimePath(signedInUser->userId), std::string());
  }
  battlesListener_ = db->Listen(path, Later(&SignUpIn::HandleValueChangedGames));
}

void SignUpIn::StopListening() {
  if (auto* db = world().Instance<Database>()) {
    if (goldListener_) db->StopListening(goldListener_);
    if (battlesListener_) db->StopListening(battlesListener_);
  }
  // Zero means "not listening" to AuthStateChanged and both read handlers, so the ids are cleared
  // even when there is no database to tell.
  goldListener_ = battlesListener_ = 0;
}

// A removed value (no snapshot) leaves the text as it is: the display expects a value.
void SignUpIn::HandleValueChanged(const DataResult& args) {
  if (args.faulted) {
    LogError(args.error);
    return;
  }
  if (!args.snapshot.exists) return;
  LogInfo("SignUpIn: " + args.snapshot.Text() + " gold.");
  if (Info) Info->SetText(args.snapshot.Text());
}

void SignUpIn::HandleValueChangedGames(const DataResult& args) {
  if (args.faulted) {
    LogError(args.error);
    return;
  }
  if (!args.snapshot.exists) return;
  LogInfo("SignUpIn: " + args.snapshot.Text() + " battles.");
  if (InfoGames) InfoGames->SetText(args.snapshot.Text());
}

// --- Google

void SignUpIn::googleSignInButton() {
  auto* providers = world().Instance<SignInProviders>();
  if (!providers || !providers->google) {
    // Without a Google client the device's own account is the one to sign in (the embedded
    // default); a hosted service refuses that and the button says why.
    if (auto* auth = world().Instance<AuthService>()) auth->SignIn(LocalCredential(), Later(&SignUpIn::OnLocalSignedIn));
    return;
  }
  providers->google->SignIn(Later(&SignUpIn::OnGoogleToken));
}

void SignUpIn::OnGoogleToken(const ProviderResult& result) {
  auto* auth = world().Instance<AuthService>();
  if (!result.ok() || !auth) return;
  auth->SignIn(GoogleCredential(result.token), Later(&SignUpIn::OnSignedIn));
}

// Only switches the controls. The balances are set up by AuthStateChanged, which the sign-in
// follower calls.
void SignUpIn::OnSignedIn(const SignInResult& result) {
  if (result.cancelled || result.faulted) return;
  ShowSignedIn(true);
}

void SignUpIn::OnLocalSignedIn(const SignInResult& result) {
  if (result.cancelled || result.faulted) {
    LogWarning("SignUpIn: this sign-in is not set up (no client id in the settings): " + result.error);
    return;
  }
  ShowSignedIn(true);
}

// --- Facebook

void SignUpIn::FacebookSignInButton() {
  auto* providers = world().Instance<SignInProviders>();
  if (!providers || !providers->facebook) {
    if (auto* auth = world().Instance<AuthService>()) auth->SignIn(LocalCredential(), Later(&SignUpIn::OnLocalSignedIn));
    return;
  }
  // The permissions asked for ("public_profile", "email") are part of the provider's settings.
  providers->facebook->SignIn(Later(&SignUpIn::onFacebookLogIn));
}

// Takes the token from the provider and not from `result`, so the provider is looked up again and
// must report itself logged in.
void SignUpIn::onFacebookLogIn(const ProviderResult& result) {
  auto* providers = world().Instance<SignInProviders>();
  SignInProvider* facebook = providers ? providers->facebook.get() : nullptr;
  if (!result.ok() || !facebook || !facebook->isLoggedIn()) {
    LogInfo("log failed");
    return;
  }
  SignInFacebook(facebook->accessToken());
}

void SignUpIn::SignInFacebook(const std::string& accessToken) {
  auto* auth = world().Instance<AuthService>();
  if (!auth) return;
  auth->SignIn(FacebookCredential(accessToken), Later(&SignUpIn::OnFacebookSignedIn));
}

void SignUpIn::OnFacebookSignedIn(const SignInResult& result) {
  if (result.cancelled) {
    LogError("The Facebook sign-in at the authentication service was cancelled.");
    return;
  }
  if (result.faulted) {
    LogError("The Facebook sign-in at the authentication service met an error: " + result.error);
    return;
  }
  // A success that carries no user logs empty fields instead of reading an empty optional.
  const AuthUser user = result.user.value_or(AuthUser{});
  LogInfo("User signed in successfully: " + user.displayName + " (" + user.userId + ")");
  ShowSignedIn(true);
}

// --- dialog, logout and quit

void SignUpIn::OpenDialog(std::string_view source) {
  Reason = std::string(source);
  if (Dialog) Dialog->Show();
  if (!DialogText) return;
  if (source == "Logout") DialogText->SetText(std::string(kLogoutText));
  if (source == "Exit") DialogText->SetText(std::string(kExitText));
}

void SignUpIn::DialogConfirm() {
  if (Reason == "Logout") {
    Logout();
  } else if (Reason == "Exit") {
    Quit();
  }
}

void SignUpIn::DialogDismiss() {
  if (Dialog) Dialog->Hide();
}

// AuthStateChanged ignores a signed-out state, so the controls and listeners are reset here.
// signedInUser keeps the old account, yet with both ids at 0 a new sign-in of that account would
// be set up again.
void SignUpIn::Logout() {
  if (auto* auth = world().Instance<AuthService>()) auth->SignOut();
  ShowSignedIn(false);
  StopListening();
  Quit();
}

void SignUpIn::Quit() { Application::Of(world()).Quit(); }

}  // namespace tanks
