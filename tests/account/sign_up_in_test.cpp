// The account screen on the shipped menu scene with the embedded player database, a scripted
// authentication service and scripted identity providers: the remembered account, a new
// account's first values, a half-created account, both sign-in flows with their failures,
// the exit and logout dialog and Escape.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "tests/shipped_content.h"
#include "account/sign_up_in.h"
#include "app/register_types.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/ui/application.h"
#include "storage/encryptor.h"

namespace tanks {
namespace {

using namespace platform;

constexpr double kFrame = 1.0 / 60.0;

std::shared_ptr<const Content> Shipped() { return testing::ShippedContent(); }

// The process id keeps test processes running side by side apart. Within one process the path
// stays the same, which lets a second AccountRun find what the first one stored.
std::filesystem::path Folder() {
  return std::filesystem::temp_directory_path() / ("sign_up_in_test_" + std::to_string(::getpid()));
}

// An authentication service that signs in whoever brings a credential, or answers as told.
struct ScriptedAuth final : AuthService {
  std::optional<AuthUser> user;
  SignInResult answer;  // faulted or cancelled; otherwise the sign-in succeeds as `next`
  AuthUser next{"g-100", "Ada"};
  std::vector<AuthCredential> received;
  int signOuts = 0;

  bool trying = false;  // still signing the device in by itself

  std::optional<AuthUser> currentUser() const override { return user; }
  // A present user outweighs `trying`, so a test can leave the flag on when the account arrives.
  bool signingIn() const override { return trying && !user; }
  void SignOut() override {
    ++signOuts;
    user.reset();
    stateChanged_.Raise();
  }
  // Answers within the call. The user is set before stateChanged is raised, so listeners find the
  // new account, and `done` comes last; a cancelled or faulted answer leaves the user as it was
  // and raises nothing.
  void SignIn(const AuthCredential& credential, SignInHandler done) override {
    received.push_back(credential);
    SignInResult result = answer;
    if (!result.cancelled && !result.faulted) {
      user = next;
      result.user = next;
      stateChanged_.Raise();
    }
    done(result);
  }
};

// A provider whose sign-in ends the way the test says.
struct ScriptedProvider final : SignInProvider {
  ProviderResult result;
  std::string token;
  int started = 0;
  void SignIn(ProviderHandler done) override {
    ++started;
    if (result.ok()) token = result.token;
    done(result);
  }
  std::string accessToken() const override { return token; }
};

// One launch of the menu scene with its own services in a World. The constructor registers them,
// loads scene 0 and settles, so a test starts on a screen that has already reacted to its account
// and balances. A second instance over the same folder acts as the next start of the program.
struct AccountRun {
  // `remembered` is the account the scripted service holds at launch, and `stored` seeds the
  // database. `service` takes the place of the scripted authentication, `withProviders` false
  // leaves the World without identity providers, and `wrap` hands the World another Database while
  // `db` stays the real one.
  explicit AccountRun(std::optional<AuthUser> remembered = std::nullopt,
                      const std::function<void(Database&)>& stored = {}, AuthService* service = nullptr,
                      bool withProviders = true, const std::function<Database*(Database&)>& wrap = {})
      : prefs(Folder() / "preferences.json") {
    auth.user = remembered;
    world.ClaimInstance(&prefs, InstancePolicy::FirstWins);
    world.ClaimInstance(&scrambler, InstancePolicy::FirstWins);
    db = OpenSqliteDatabase(Folder() / "players.sqlite", world.mainThread());
    if (stored) {
      stored(*db);
      // The seed writes must be finished before the scene loads, or the screen could read an
      // account as empty and create first values for it.
      db->WaitIdle();
      world.mainThread().Drain();
    }
    auto g = std::make_unique<ScriptedProvider>();
    auto f = std::make_unique<ScriptedProvider>();
    google = g.get();
    facebook = f.get();
    providers.google = std::move(g);
    providers.facebook = std::move(f);
    world.ClaimInstance(wrap ? wrap(*db) : db.get(), InstancePolicy::FirstWins);
    world.ClaimInstance(service ? service : static_cast<AuthService*>(&auth), InstancePolicy::FirstWins);
    if (withProviders) world.ClaimInstance(&providers, InstancePolicy::FirstWins);
    world.LoadScene(0);
    screen = world.FindComponent<SignUpIn>();
    Settle();
  }
  ~AccountRun() {
    // Pending replies are run here, while the screen and world their handlers may refer to still
    // exist.
    db->WaitIdle();
    world.mainThread().Drain();
  }
  // Several rounds are used because one reply may start the next request: the database is idle
  // before each frame, and what that frame asks for can be answered by the following one.
  void Settle(int frames = 3) {
    for (int i = 0; i < frames; ++i) {
      db->WaitIdle();
      Input::Of(world).BeginFrame();
      world.Step(kFrame);
    }
  }
  std::string Value(const std::string& path) {
    // The outcomes stay distinguishable: "?" means the read was not answered, "missing" that
    // nothing is stored, and an empty text that an empty value is stored. Settle must deliver the
    // reply before the return, since the handler writes to this local.
    std::string text = "?";
    db->Read(path, [&](const DataResult& r) { text = r.snapshot.exists ? r.snapshot.Text() : "missing"; });
    Settle();
    return text;
  }
  void PressEscape() {
    Input& in = Input::Of(world);
    in.BeginFrame();
    in.SetKey(Key::Escape, true);
    world.RunFrame(kFrame);
    in.BeginFrame();
    in.SetKey(Key::Escape, false);
  }
  static bool Shown(const Object* o) { return o && o->activeInHierarchy(); }
  // Which control set is on screen: "in", "out", or "mixed" when they disagree.
  std::string Set() const {
    // Both states test the same seven controls, so one control out of step gives "mixed" rather
    // than passing as the opposite state. The play and mode buttons are read by their own active
    // flag, regardless of their parents.
    const SignUpIn& s = *screen;
    const bool in = Shown(s.GoldBalanceButton) && Shown(s.GamesBalanceButton) && s.PlayButton->activeSelf() &&
                    s.ModeButton->activeSelf() && Shown(s.LogoutButton) && !Shown(s.SignInButton) && !Shown(s.FsignInButton);
    const bool out = !Shown(s.GoldBalanceButton) && !Shown(s.GamesBalanceButton) && !s.PlayButton->activeSelf() &&
                     !s.ModeButton->activeSelf() && !Shown(s.LogoutButton) && Shown(s.SignInButton) && Shown(s.FsignInButton);
    return in ? "in" : out ? "out" : "mixed";
  }
  std::string Gold() { return Value(tanks::GoldPath(user())); }
  std::string Battles() { return Value(tanks::BattlePath(user())); }
  std::string Stamp() { return Value(tanks::BattleTimePath(user())); }
  std::string user() const { return screen->signedInUser ? screen->signedInUser->userId : "nobody"; }

  // Members are destroyed in reverse order, so the world goes before the store, database and
  // services whose addresses it was given.
  PreferenceStore prefs;
  ScramblerSettings scrambler{false, ""};
  std::unique_ptr<Database> db;
  ScriptedAuth auth;
  SignInProviders providers;
  ScriptedProvider* google = nullptr;
  ScriptedProvider* facebook = nullptr;
  World world{Shipped()};
  SignUpIn* screen = nullptr;
};

struct SignUpInTest : ::testing::Test {
  // The folder is emptied around each test, not around each AccountRun; tests that loop over cases
  // clear it themselves at the top of the loop.
  SignUpInTest() { std::filesystem::remove_all(Folder()); }
  ~SignUpInTest() override { std::filesystem::remove_all(Folder()); }
};

const AuthUser kRemembered{"g-7", "Grace"};

TEST_F(SignUpInTest, StartWithoutAccountHidesPlayAndTheBalances) {
  AccountRun run;
  ASSERT_TRUE(run.screen);
  EXPECT_EQ(run.Set(), "out");
  EXPECT_FALSE(run.screen->signedInUser);
}

// An account server that is down or slow at launch: the menu says it is still trying, and
// shows the account as soon as the sign-in lands.
TEST_F(SignUpInTest, SigningInIsShownWhileTheServiceTriesAndTheAccountWhenItAnswers) {
  AccountRun run;
  EXPECT_FALSE(run.Shown(run.screen->SigningIn)) << "a service that is not trying shows nothing";
  run.auth.trying = true;
  run.Settle();
  ASSERT_TRUE(run.Shown(run.screen->SigningIn));
  EXPECT_EQ(run.screen->SigningIn->GetComponent<Text>()->text, "Signing in...");
  EXPECT_EQ(run.Set(), "out");
  // `trying` stays true here, so the label must go because the account arrived, not because the
  // service gave up.
  run.auth.user = kRemembered;
  run.auth.stateChanged().Raise();
  run.Settle();
  EXPECT_FALSE(run.Shown(run.screen->SigningIn));
  EXPECT_EQ(run.Set(), "in");
}

TEST_F(SignUpInTest, RememberedAccountIsShownAtOnceAndFollowsEveryChange) {
  // The seeds differ from a new account's 0 and 1, so the texts below prove that stored values are
  // shown.
  AccountRun run(kRemembered, [](Database& db) {
    db.Write(tanks::GoldPath("g-7"), std::int64_t{25});
    db.Write(tanks::BattlePath("g-7"), std::int64_t{3});
  });
  EXPECT_EQ(run.Set(), "in");
  EXPECT_EQ(run.screen->Info->text, "25");
  EXPECT_EQ(run.screen->InfoGames->text, "3");
  // A battle spent or recharged elsewhere reaches the text without the screen doing anything.
  run.db->Write(tanks::BattlePath("g-7"), std::int64_t{10});
  run.Settle();
  EXPECT_EQ(run.screen->InfoGames->text, "10");
}

// Which of a player's values the first sign-in finds decides what it creates: only what is
// missing, and nothing at all for an account that has both (a second sign-in).
TEST_F(SignUpInTest, SignInCreatesOnlyTheMissingValues) {
  // An empty optional means the value is not stored before launch. The stamp follows the battle
  // count: creating the count also writes an empty stamp, while a count already there leaves the
  // stamp missing. In "gold only", 40 is kept, the count becomes 1 and the stamp is empty.
  struct Case {
    const char* name;
    std::optional<std::int64_t> gold, battles;
    const char* gold_after;
    const char* battles_after;
    const char* stamp_after;
  } cases[] = {
      {"new account", {}, {}, "0", "1", ""},
      {"gold only", 40, {}, "40", "1", ""},
      {"battles only", {}, 6, "0", "6", "missing"},
      {"both (a second sign-in)", 40, 6, "40", "6", "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Folder());
    AccountRun run(kRemembered, [&](Database& db) {
      if (c.gold) db.Write(tanks::GoldPath("g-7"), *c.gold);
      if (c.battles) db.Write(tanks::BattlePath("g-7"), *c.battles);
    });
    EXPECT_EQ(run.Gold(), c.gold_after);
    EXPECT_EQ(run.Battles(), c.battles_after);
    EXPECT_EQ(run.Stamp(), c.stamp_after);
    EXPECT_EQ(run.screen->Info->text, c.gold_after);
    EXPECT_EQ(run.screen->InfoGames->text, c.battles_after);
  }
}

TEST_F(SignUpInTest, GoogleSignInHandsTheIdTokenOverAndShowsTheNewAccount) {
  AccountRun run;
  // Nobody is remembered, so the service answers with its default `next`, Ada (g-100). Nothing is
  // stored for that id, which is why the new-account values 0, 1 and an empty stamp are expected.
  run.google->result.token = "id-token-1";
  run.screen->googleSignInButton();
  run.Settle();
  ASSERT_EQ(run.auth.received.size(), 1u);
  EXPECT_EQ(run.auth.received[0].provider, AuthCredential::Provider::Google);
  EXPECT_EQ(run.auth.received[0].token, "id-token-1");
  EXPECT_EQ(run.Set(), "in");
  EXPECT_EQ(run.user(), "g-100");
  EXPECT_EQ(run.screen->Info->text, "0");
  EXPECT_EQ(run.screen->InfoGames->text, "1");
  EXPECT_EQ(run.Stamp(), "");
}

TEST_F(SignUpInTest, FailedGoogleSignInsStaySignedOutSilently) {
  // The two rounds fail at different points: a cancelled provider yields no credential, so the
  // service receives none, while a faulted service has already received one.
  for (bool atProvider : {true, false}) {
    SCOPED_TRACE(atProvider ? "provider" : "service");
    std::filesystem::remove_all(Folder());
    AccountRun run;
    LogCapture log;
    if (atProvider) {
      run.google->result.cancelled = true;
    } else {
      run.google->result.token = "id-token-1";
      run.auth.answer.faulted = true;
      run.auth.answer.error = "token expired";
    }
    run.screen->googleSignInButton();
    run.Settle();
    EXPECT_EQ(run.auth.received.size(), atProvider ? 0u : 1u);
    EXPECT_EQ(run.Set(), "out");
    EXPECT_FALSE(log.Contains(LogLevel::Error, "")) << "a failed Google sign-in logs nothing";
  }
}

TEST_F(SignUpInTest, FacebookSignInEndsLoggedOrSignedIn) {
  struct Case {
    const char* name;
    bool dismissed;
    bool cancelled, faulted;
    const char* logged;
    const char* set;
  } cases[] = {
      {"login dismissed", true, false, false, "log failed", "out"},
      {"credential sign-in cancelled", false, true, false, "was cancelled", "out"},
      {"credential sign-in failed", false, false, true, "met an error: token revoked", "out"},
      {"signed in", false, false, false, "User signed in successfully: Ada (g-100)", "in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Folder());
    AccountRun run;
    LogCapture log;
    if (c.dismissed) {
      run.facebook->result.cancelled = true;
    } else {
      run.facebook->result.token = "fb-access-1";
    }
    run.auth.answer.cancelled = c.cancelled;
    run.auth.answer.faulted = c.faulted;
    // The error text is set in every row; ScriptedAuth goes by the two flags alone, so the last
    // row signs in despite it.
    run.auth.answer.error = "token revoked";
    run.screen->FacebookSignInButton();
    run.Settle();
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_EQ(run.Set(), c.set);
    if (c.dismissed) {
      EXPECT_TRUE(run.auth.received.empty());
    } else {
      ASSERT_EQ(run.auth.received.size(), 1u);
      EXPECT_EQ(run.auth.received[0].provider, AuthCredential::Provider::Facebook);
      EXPECT_EQ(run.auth.received[0].token, "fb-access-1");
    }
  }
}

TEST_F(SignUpInTest, EscapeAsksBeforeTheApplicationIsLeft) {
  AccountRun run(kRemembered);
  run.PressEscape();
  ASSERT_TRUE(AccountRun::Shown(&run.screen->Dialog->object()));
  EXPECT_EQ(run.screen->DialogText->text, SignUpIn::kExitText);
  EXPECT_EQ(run.screen->DialogText->text, "Do you want to exit the game?");
  // The first round declines and must leave the program and the account as they were; the second
  // opens the dialog anew and confirms.
  run.screen->DialogDismiss();
  EXPECT_FALSE(AccountRun::Shown(&run.screen->Dialog->object()));
  EXPECT_FALSE(Application::Of(run.world).quitRequested());
  EXPECT_EQ(run.Set(), "in");

  run.PressEscape();
  // The same confirm method serves exit and logout, so the sign-out count below shows which
  // question was answered.
  run.screen->DialogConfirm();
  EXPECT_TRUE(Application::Of(run.world).quitRequested());
  EXPECT_EQ(run.auth.signOuts, 0) << "leaving is not logging out";
}

TEST_F(SignUpInTest, LogoutSignsOutStopsFollowingTheBalancesAndQuits) {
  AccountRun run(kRemembered);
  // Nothing was stored, so the launch created the count 1. It is the baseline for the end of the
  // test, where 9 is written and must not appear.
  ASSERT_EQ(run.screen->InfoGames->text, "1");
  run.screen->OpenLogoutDialog();
  EXPECT_EQ(run.screen->DialogText->text, "Are you sure you want to logout and exit the game?");
  run.screen->DialogConfirm();
  EXPECT_EQ(run.auth.signOuts, 1);
  EXPECT_FALSE(run.auth.currentUser());
  EXPECT_TRUE(Application::Of(run.world).quitRequested());
  EXPECT_EQ(run.Set(), "out");
  run.db->Write(tanks::BattlePath("g-7"), std::int64_t{9});
  run.Settle();
  EXPECT_EQ(run.screen->InfoGames->text, "1") << "the balance listeners are gone";
}

// A player database whose one-time reads end badly while everything else works.
struct BadReads final : Database {
  BadReads(Database& real, MainThreadQueue& queue, bool completed) : inner(real), mainThread(queue), completes(completed) {}
  void Read(std::string_view, DataHandler done) override {
    DataResult r;
    // With `completes` true the read ran and faulted; with false neither flag is set, so a caller
    // that checks `faulted` alone would take the empty snapshot for a missing value.
    r.completed = completes;
    r.faulted = completes;
    r.error = "disk I/O error";
    mainThread.Post([done, r] { done(r); });
  }
  void Write(std::string_view path, std::variant<std::int64_t, std::string> value, DataHandler done) override {
    inner.Write(path, std::move(value), std::move(done));
  }
  void Increment(std::string_view path, std::int64_t delta, DataHandler done, std::string token) override {
    inner.Increment(path, delta, std::move(done), std::move(token));
  }
  ListenerId Listen(std::string_view path, DataHandler handler) override { return inner.Listen(path, std::move(handler)); }
  void StopListening(ListenerId id) override { inner.StopListening(id); }
  void WaitIdle() override { inner.WaitIdle(); }
  Database& inner;
  MainThreadQueue& mainThread;
  bool completes;
};

// A balance read that faulted or never ran must not be taken for a new account: writing the
// first values then would wipe a player's gold.
TEST_F(SignUpInTest, ABalanceReadThatFailsCreatesAndFollowsNothing) {
  for (bool completes : {true, false}) {
    SCOPED_TRACE(completes ? "faulted" : "not completed");
    std::filesystem::remove_all(Folder());
    // Declared before `run` so that it outlives the World that holds its address. The lambda may
    // use `run.world` although `run` is still being constructed: the members exist once the
    // constructor's body runs.
    std::unique_ptr<BadReads> bad;
    AccountRun run(kRemembered, {}, nullptr, true, [&](Database& real) {
      bad = std::make_unique<BadReads>(real, run.world.mainThread(), completes);
      return bad.get();
    });
    EXPECT_EQ(run.Set(), "in");
    // Written through the real database, which `run.db` and Value still use. A listening screen
    // would show 12, so the unchanged "0" at the end proves that no listener was added.
    run.db->Write(tanks::GoldPath("g-7"), std::int64_t{12});
    run.Settle();
    EXPECT_EQ(run.Value(tanks::BattlePath("g-7")), "missing");
    EXPECT_EQ(run.Value(tanks::BattleTimePath("g-7")), "missing");
    EXPECT_EQ(run.Value(tanks::GoldPath("g-7")), "12");
    EXPECT_EQ(run.screen->Info->text, "0") << "the scene's text, untouched: nothing listens";
  }
}

// The embedded default: a logout is kept, so the next start is signed out, and a sign-in
// button with no provider set up signs the device's own account in again.
TEST_F(SignUpInTest, LocalAccountRemembersTheLogoutAndSignsInAgainLocally) {
  // This file carries the logout from one start to the next, so the folder must not be cleared
  // between the runs below.
  const auto marker = Folder() / "local-account-signed-out";
  std::string localUser;
  {
    // The inner scope ends the first run, and with it its database, before the second opens the
    // same files; `local` is declared first because the World keeps its address.
    auto local = MakeLocalAuth("device-1", "Player", marker);
    AccountRun run(std::nullopt, {}, local.get(), false);
    ASSERT_EQ(run.Set(), "in");
    localUser = run.user();
    run.screen->OpenLogoutDialog();
    run.screen->DialogConfirm();
    EXPECT_TRUE(Application::Of(run.world).quitRequested());
  }
  auto local = MakeLocalAuth("device-1", "Player", marker);
  EXPECT_FALSE(local->currentUser()) << "the next start is signed out";
  AccountRun run(std::nullopt, {}, local.get(), false);
  EXPECT_EQ(run.Set(), "out");
  // A hosted provider's credential means nothing to the local account.
  std::optional<SignInResult> refused;
  local->SignIn(GoogleCredential("id-token-1"), [&](const SignInResult& r) { refused = r; });
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->faulted);
  EXPECT_FALSE(local->currentUser());

  run.screen->googleSignInButton();
  run.Settle();
  EXPECT_EQ(run.Set(), "in");
  EXPECT_EQ(run.user(), localUser);
  EXPECT_EQ(run.screen->InfoGames->text, "1") << "the account's values are its own again";
  // A service built afresh over the same marker shows that signing in undid the stored logout.
  EXPECT_TRUE(MakeLocalAuth("device-1", "Player", marker)->currentUser()) << "and the start after is signed in";
}

}  // namespace
}  // namespace tanks
