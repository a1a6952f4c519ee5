// The main menu on the shipped menu scene, with the embedded player database: the defaults of
// a fresh device, reading the settings back, what is stored when, the Play flow with its
// battle charge, out-of-battles dialog and 10-second timeout, the update notice and the
// store link check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "tests/shipped_content.h"
#include "app/register_types.h"
#include "platform/audio.h"
#include "platform/auth.h"
#include "platform/database.h"
#include "platform/engine.h"
#include "platform/networking.h"
#include "platform/os.h"
#include "platform/preferences.h"
#include "storage/encryptor.h"
#include "storage/prefs_keys.h"
#include "combat/player.h"
#include "net/network_manager_custom.h"
#include "storage/tank_choice.h"
#include "ui/match_starter.h"
#include "ui/store_pages.h"
#include "ui/spent_battle.h"
#include "ui/ui_main.h"

namespace tanks {
namespace {

using namespace platform;

constexpr double kFrame = 1.0 / 60.0;

std::shared_ptr<const Content> Shipped() { return testing::ShippedContent(); }

// The process id keeps test processes that run at the same time apart. Within one process each
// MenuRun gets the same folder, so independent cases have to remove it between them.
std::filesystem::path Folder() {
  return std::filesystem::temp_directory_path() / ("ui_main_test_" + std::to_string(::getpid()));
}

// One run of the game in the menu: preferences and the database in a scratch folder that
// a later run (another MenuRun on the same folder) finds again.
struct MenuRun {
  explicit MenuRun(const std::function<void(PreferenceStore&)>& stored = {}) : prefs(Folder() / "preferences.json") {
    // Runs before the scene is loaded, so the menu sees whatever the callback stores as settings
    // left by an earlier run. The callback can equally check what an earlier run left behind.
    if (stored) stored(prefs);
    world.ClaimInstance(&prefs, InstancePolicy::FirstWins);
    world.ClaimInstance(&scrambler, InstancePolicy::FirstWins);
    // Completions are queued on the world's main thread, so a callback runs when the world steps
    // or the queue is drained, not inside Read or Write.
    db = OpenSqliteDatabase(Folder() / "players.sqlite", world.mainThread());
    auth = MakeLocalAuth("device-1", "");
    user = auth->currentUser()->userId;
    world.ClaimInstance(db.get(), InstancePolicy::FirstWins);
    world.ClaimInstance(auth.get(), InstancePolicy::FirstWins);
    // Stands in for the real match start: it records the mode and reports success without loading
    // anything. It has to be in place before the scene loads and a test presses Play. It captures
    // this, so a MenuRun must stay where it was built.
    starter.start = [this](NetworkMode mode) {
      started.push_back(mode);
      return startSucceeds;
    };
    world.ClaimInstance(&starter, InstancePolicy::FirstWins);
    world.LoadScene(0);
    menu = world.FindComponent<UIMain>();
    Settle();
  }
  // A completion may ask the database for more (giving a battle back reads, then writes), so
  // settle until nothing is in flight: the World's queue goes before the database does.
  ~MenuRun() {
    do {
      db->WaitIdle();
    } while (world.mainThread().Drain() > 0);
  }
  // Each round lets the database finish its work, then steps one frame to deliver the completions.
  // A completion may issue a new request, which needs another round: a read followed by a write
  // takes two, and three leaves one to spare.
  void Settle(int frames = 3) {
    for (int i = 0; i < frames; ++i) {
      db->WaitIdle();
      world.Step(kFrame);
    }
  }
  void Put(const std::string& path, std::int64_t value) {
    db->Write(path, value);
    Settle();
  }
  // Returns the stored value as text, "missing" if nothing is stored at the path, or "?" if no
  // answer came within the frames of Settle. Those frames also move the world's clock on by 3/60 =
  // 0.05 s.
  std::string Value(const std::string& path) {
    std::string text = "?";
    db->Read(path, [&](const DataResult& r) { text = r.snapshot.exists ? r.snapshot.Text() : "missing"; });
    Settle();
    return text;
  }
  // A null window counts as hidden, and so does an active one below an inactive parent.
  bool Shown(Window* w) const { return w && w->object().activeInHierarchy(); }

  PreferenceStore prefs;
  ScramblerSettings scrambler{true, "abcdefgh"};
  std::unique_ptr<Database> db;
  std::unique_ptr<AuthService> auth;
  std::string user;
  MatchStarter starter;
  std::vector<NetworkMode> started;
  bool startSucceeds = true;
  // Declared after the preferences, database, sign-in and starter, so it is destroyed before them.
  // The world holds plain pointers to these through ClaimInstance and must not outlive them.
  World world{Shipped()};
  UIMain* menu = nullptr;
};

struct MenuTest : ::testing::Test {
  // Clearing beforehand as well covers a folder left by a process that ended early and had the
  // same id.
  MenuTest() { std::filesystem::remove_all(Folder()); }
  ~MenuTest() override { std::filesystem::remove_all(Folder()); }
};

TEST_F(MenuTest, AFreshDeviceGetsEveryDefault) {
  {
    MenuRun run;
    ASSERT_TRUE(run.menu);
    const PreferenceStore& p = run.prefs;
    EXPECT_TRUE(std::regex_match(p.GetString(PrefsKeys::playerName), std::regex("User[0-9]{4}")));
    EXPECT_NE(p.GetString(PrefsKeys::playerName), "User0000");
    EXPECT_EQ(p.GetInt(PrefsKeys::networkMode, -1), 2);
    EXPECT_EQ(p.GetInt(PrefsKeys::gameMode, -1), 0);
    EXPECT_EQ(p.GetString(PrefsKeys::serverAddress), "127.0.0.1");
    EXPECT_EQ(p.GetString(PrefsKeys::playMusic), "true");
    EXPECT_EQ(p.GetFloat(PrefsKeys::appVolume), 1.f);
    EXPECT_EQ(p.GetInt(PrefsKeys::botSkill, -1), 0) << "a new player meets easy bots";
    EXPECT_EQ(Encryptor::Decrypt(run.world, p.GetString(PrefsKeys::activeTank)), "0");
    EXPECT_EQ(Encryptor::Decrypt(run.world, p.GetString(PrefsKeys::availableGames)), "0");
    EXPECT_FALSE(p.IsDirty()) << "the defaults are flushed at once";

    EXPECT_EQ(run.menu->nameField->text, p.GetString(PrefsKeys::playerName));
    EXPECT_EQ(run.menu->networkDrop->captionText(), "Offline");
    EXPECT_EQ(run.menu->gameModeDrop->value, 0);
    EXPECT_TRUE(run.menu->musicToggle->isOn);
    EXPECT_EQ(run.menu->volumeSlider->value, 1.f);
    EXPECT_EQ(run.menu->botSkillDrop->captionText(), "Easy");
  }
  // The next start keeps what is there.
  MenuRun again([](PreferenceStore& p) { EXPECT_TRUE(p.HasKey(PrefsKeys::playerName)); });
}

TEST_F(MenuTest, StoredSettingsAreReadBack) {
  struct Case {
    const char* music;
    bool on;
  };
  // Spelling must not matter when the switch is read: a fresh device stores "true", while closing
  // the settings stores "False" with a capital.
  for (const Case& c : {Case{"True", true}, Case{"False", false}, Case{"true", true}, Case{"FALSE", false}}) {
    MenuRun run([&](PreferenceStore& p) {
      p.SetString(PrefsKeys::playMusic, c.music);
      p.SetFloat(PrefsKeys::appVolume, 0.25f);
      p.SetInt(PrefsKeys::networkMode, 1);
    });
    EXPECT_EQ(run.menu->musicToggle->isOn, c.on) << c.music;
    EXPECT_EQ(run.menu->volumeSlider->value, 0.25f);
    EXPECT_EQ(Audio::Of(run.world).masterVolume(), 0.25f) << "the volume is applied";
    EXPECT_EQ(run.menu->networkDrop->value, 1);
    std::filesystem::remove_all(Folder());
  }
}

TEST_F(MenuTest, GameModeIsStoredAtOnceTheRestOnClosingTheSettings) {
  MenuRun run;
  run.menu->OpenSettings();
  run.menu->gameModeDrop->SetValue(1);
  run.menu->networkDrop->SetValue(0);
  run.menu->nameField->SetText("Ann");
  run.menu->musicToggle->SetIsOn(false);
  run.menu->botSkillDrop->SetValue(2);
  {
    PreferenceStore onDisk(Folder() / "preferences.json");
    EXPECT_EQ(onDisk.GetInt(PrefsKeys::gameMode), 1);
    EXPECT_EQ(onDisk.GetInt(PrefsKeys::networkMode), 2) << "not before the settings close";
    EXPECT_NE(onDisk.GetString(PrefsKeys::playerName), "Ann");
  }
  run.menu->CloseSettings();
  EXPECT_FALSE(run.Shown(run.menu->settingsWindow));
  PreferenceStore onDisk(Folder() / "preferences.json");
  EXPECT_EQ(onDisk.GetInt(PrefsKeys::networkMode), 0);
  EXPECT_EQ(onDisk.GetString(PrefsKeys::playerName), "Ann");
  EXPECT_EQ(onDisk.GetString(PrefsKeys::playMusic), "False");
  EXPECT_EQ(onDisk.GetInt(PrefsKeys::botSkill), 2) << "hard bots from now on";
}

TEST_F(MenuTest, PlaySpendsABattleThenShowsTheOutOfBattlesDialog) {
  MenuRun run;
  run.menu->Play();
  run.menu->Play();  // a double click: the second press finds the first one under way
  run.Settle();
  EXPECT_EQ(run.started, std::vector<NetworkMode>{NetworkMode::Offline});
  EXPECT_EQ(run.Value(tanks::BattlePath(run.user)), "0");
  EXPECT_TRUE(run.Shown(run.menu->loadingWindow));
  EXPECT_TRUE(run.menu->startingMatch());

  SpentBattle::Used(run.world);  // say the match was played, then came back to the menu
  run.menu->OnConnectionError();
  run.menu->CloseConnectionError();
  EXPECT_EQ(run.Value(tanks::BattlePath(run.user)), "0") << "a played battle stays spent";
  run.menu->Play();
  run.Settle();
  EXPECT_TRUE(run.Shown(run.menu->OutDialog));
  EXPECT_EQ(run.started.size(), 1u) << "no match without a battle";
  EXPECT_EQ(run.Value(tanks::BattlePath(run.user)), "0");
  run.menu->OutDismiss();
  EXPECT_FALSE(run.Shown(run.menu->OutDialog));

  // A count that is not a number starts nothing and changes nothing.
  run.db->Write(tanks::BattlePath(run.user), std::string("many"));
  run.menu->Play();
  run.Settle();
  EXPECT_EQ(run.started.size(), 1u);
  EXPECT_EQ(run.Value(tanks::BattlePath(run.user)), "many");
}

// However the start fails before this device's tank is in a match, the battle comes back
// once, on top of whatever the count became meanwhile.
TEST_F(MenuTest, AStartThatFailsGivesTheBattleBack) {
  struct Case {
    const char* how;
    std::function<void(MenuRun&)> fail;
  };
  const std::vector<Case> cases = {
      {"refused at once", [](MenuRun& run) { run.starter.start = [](NetworkMode) { return false; }; }},
      {"matchmaker refusal", [](MenuRun& run) { run.menu->OnConnectionError(); }},
      {"timeout", [](MenuRun& run) { run.world.Step(UIMain::kPlayTimeout + 0.5); }},
      {"menu reloaded", [](MenuRun& run) {
         run.world.LoadScene(0);
         run.menu = run.world.FindComponent<UIMain>();
       }},
  };
  for (const Case& c : cases) {
    MenuRun run;
    run.Put(tanks::BattlePath(run.user), 3);
    const bool atOnce = std::string(c.how) == "refused at once";
    if (atOnce) c.fail(run);
    run.menu->Play();
    run.Settle();
    if (!atOnce) {
      EXPECT_EQ(run.Value(tanks::BattlePath(run.user)), "2") << c.how;
      run.Put(tanks::BattlePath(run.user), 10);  // a recharge claimed on another device
      c.fail(run);
    }
    run.Settle();
    EXPECT_EQ(run.Value(tanks::BattlePath(run.user)), atOnce ? "3" : "11") << c.how;
    // Only once: another error or menu load gives nothing more.
    run.menu->OnConnectionError();
    run.world.LoadScene(0);
    run.Settle();
    EXPECT_EQ(run.Value(tanks::BattlePath(run.user)), atOnce ? "3" : "11") << c.how;
    std::filesystem::remove_all(Folder());
  }
}

TEST_F(MenuTest, AFailedStartShowsTheErrorOnceAndTheTimeoutStopsTheHost) {
  {
    MenuRun run;
    run.menu->Play();
    run.Settle();
    run.world.Step(3.0);
    run.menu->OnConnectionError();
    EXPECT_TRUE(run.Shown(run.menu->connectionErrorWindow));
    EXPECT_FALSE(run.Shown(run.menu->loadingWindow));
    run.menu->CloseConnectionError();
    run.world.Step(UIMain::kPlayTimeout);
    EXPECT_FALSE(run.Shown(run.menu->connectionErrorWindow)) << "the cancelled timeout fired";
  }
  std::filesystem::remove_all(Folder());
  MenuRun run;
  run.starter.start = [&run](NetworkMode) {
    NetServerConfig offline;
    offline.listen = false;
    NetworkSystem::Of(run.world).StartServer(offline, "Nowhere");  // a host whose match never loads
    return true;
  };
  run.menu->Play();
  run.Settle();
  ASSERT_TRUE(NetworkSystem::Of(run.world).serverActive());
  run.world.Step(UIMain::kPlayTimeout - 0.5);
  EXPECT_FALSE(run.Shown(run.menu->connectionErrorWindow));
  run.world.Step(1.0);
  EXPECT_FALSE(NetworkSystem::Of(run.world).serverActive()) << "the host is stopped";
  EXPECT_TRUE(run.Shown(run.menu->connectionErrorWindow));
  EXPECT_FALSE(run.Shown(run.menu->loadingWindow));
  EXPECT_EQ(run.menu->connectionErrorText->text, "The match could not be started.\nNo match started within 10 seconds.");

  // A mode that cannot start shows the error at once.
  run.menu->CloseConnectionError();
  run.Put(tanks::BattlePath(run.user), 1);
  run.starter.start = [](NetworkMode) { return false; };
  run.menu->Play();
  run.Settle();
  EXPECT_TRUE(run.Shown(run.menu->connectionErrorWindow));
  EXPECT_NE(run.menu->connectionErrorText->text.find("could not be set up on this device"), std::string::npos);
}

// A Play that cannot start always says why, and spends nothing it does not give back.
TEST_F(MenuTest, APlayThatCannotStartAlwaysSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(MenuRun&)> arrange;
    const char* says;
  };
  const Case cases[] = {
      {"an unreadable battle count", [](MenuRun& run) { run.db->Write(tanks::BattlePath(run.user), std::string("lots")); },
       "Your battle count cannot be read."},
      {"no player database", [](MenuRun& run) { run.world.ReleaseInstance(run.db.get()); },
       "This device's player data cannot be opened"},
      {"a refused start", [](MenuRun& run) {
         run.starter.start = [&run](NetworkMode) {
           run.menu->OnConnectionError("The host is full: no room for another player.");
           return true;
         };
       },
       "The host is full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Folder());
    MenuRun run;
    run.Settle();
    c.arrange(run);
    run.Settle();
    run.menu->Play();
    run.Settle();
    ASSERT_TRUE(run.Shown(run.menu->connectionErrorWindow));
    EXPECT_NE(run.menu->connectionErrorText->text.find(c.says), std::string::npos) << run.menu->connectionErrorText->text;
    EXPECT_FALSE(run.Shown(run.menu->loadingWindow));
    if (run.world.Instance<Database>()) {
      run.Settle();
      const std::string left = run.Value(tanks::BattlePath(run.user));
      EXPECT_TRUE(left == "1" || left == "lots") << "no battle lost: " << left;
    } else {
      run.world.ClaimInstance(run.db.get(), InstancePolicy::FirstWins);  // for the run's own clean-up
    }
  }
}

TEST_F(MenuTest, TheUpdateNoticeFollowsThePublishedVersion) {
  struct Case {
    std::optional<std::string> published;
    bool notice;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{"1.0", false}, Case{"1.1", true}, Case{"0.9", true}}) {
    std::filesystem::remove_all(Folder());
    if (c.published) {
      MainThreadQueue queue;
      auto db = OpenSqliteDatabase(Folder() / "players.sqlite", queue);
      db->Write(std::string(tanks::kVersionPath), *c.published);
      db->WaitIdle();
    }
    MenuRun run;
    EXPECT_EQ(run.Shown(run.menu->DialogUpdate), c.notice) << c.published.value_or("none");
  }
}

TEST_F(MenuTest, RatingNeedsARealStoreId) {
  MenuRun run;
  LogCapture log;
  for (const char* id : {"", "com.yourcompany.XXXXXX"}) {
    run.menu->packageId = id;
    run.menu->RateApp();
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "UIMain: You didn't replace your app links!")) << id;
  }
}

// RATE US and MORE GAMES open the pages the settings name, and are not offered without one.
TEST_F(MenuTest, StoreButtonsOpenTheSettingsPagesOrAreHidden) {
  {
    MenuRun run;
    EXPECT_FALSE(run.menu->rateButton->activeSelf()) << "no page set: no button";
    EXPECT_FALSE(run.menu->moreGamesButton->activeSelf());
  }
  const auto opened = Folder() / "opened.txt";
  const auto opener = Folder() / "opener.sh";
  std::filesystem::create_directories(Folder());
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ::setenv("TANKS_URL_OPENER", opener.c_str(), 1);
  StorePages pages{"https://store.example/app/tanks", "https://store.example/maker"};
  MenuRun run([&](PreferenceStore&) {});
  run.world.ClaimInstance(&pages, InstancePolicy::FirstWins);
  run.world.LoadScene(0);
  run.menu = run.world.FindComponent<UIMain>();
  run.Settle();
  EXPECT_TRUE(run.menu->rateButton->activeSelf());
  EXPECT_TRUE(run.menu->moreGamesButton->activeSelf());
  // The openers run in the background: each page is waited for on its own.
  const auto openedPages = [&] {
    std::vector<std::string> lines;
    std::ifstream in(opened);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  run.menu->RateApp();
  for (int i = 0; i < 200 && openedPages().size() < 1; ++i) ::usleep(10000);
  run.menu->OpenGame();  // the sister application is not installed here: its page opens
  for (int i = 0; i < 200 && openedPages().size() < 2; ++i) ::usleep(10000);
  ::unsetenv("TANKS_URL_OPENER");
  EXPECT_EQ(openedPages(), (std::vector<std::string>{"https://store.example/app/tanks", "https://store.example/maker"}));
  run.world.ReleaseInstance(&pages);
}

// The selection screen states each model's figures; they must be the tanks' own.
TEST_F(MenuTest, TheTankScreenShowsEachModelsOwnFigures) {
  MenuRun run;
  run.menu->OpenTanks();
  run.Settle(1);
  const char* models[] = {"TankLight", "TankMedium", "TankHeavy"};
  for (int i = 0; i < 3; ++i) {
    // Entries are found by position, and the position must equal the TankChoice value and match
    // the order of models. Reordering one of the three without the others breaks this test.
    Object* entry = run.menu->tankWindow->object().Find("Tanks/Tank" + std::to_string(i));
    ASSERT_TRUE(entry) << i;
    EXPECT_EQ(entry->GetComponent<TankChoice>()->value, i);
    const Template* tmpl = run.world.content().FindTemplate(models[i]);
    ASSERT_TRUE(tmpl);
    // A real tank is created just to read the figures its template gives it, and is destroyed
    // again at the end of the round.
    Object* tank = run.world.Instantiate(*tmpl);
    const Player* p = tank->GetComponent<Player>();
    char expected[96];
    // The text must match to the character. %g drops trailing zeros, so a speed of 8.0 has to
    // appear as "8" and a rate of 0.75 as "0.75".
    std::snprintf(expected, sizeof expected, "HEALTH %d\nSPEED %g\nFIRE EVERY %g s", p->health,
                  static_cast<double>(p->moveSpeed), static_cast<double>(p->fireRate));
    EXPECT_EQ(entry->Find("Stats")->GetComponent<Text>()->text, expected) << models[i];
    run.world.Destroy(tank);
  }
}

// The tank chosen in the menu is read again in the match scene, where the menu is gone: a
// scrambled choice joins with that tank, and a plain text is no choice with scrambling on.
TEST_F(MenuTest, TheMatchSceneReadsTheScrambledTankChoice) {
  MenuRun run;
  run.menu->OpenTanks();
  run.Settle(1);
  Object* entry = run.menu->tankWindow->object().Find("Tanks/Tank2");
  ASSERT_TRUE(entry);
  entry->GetComponent<TankChoice>()->IsSelected(true);
  const std::string scrambled = run.prefs.GetString(PrefsKeys::activeTank);
  ASSERT_NE(scrambled, "2");
  run.world.LoadScene(1);  // a battlefield
  run.Settle();
  ASSERT_FALSE(run.world.FindComponent<UIMain>()) << "the menu is gone";
  auto* manager = run.world.FindComponent<NetworkManagerCustom>();
  ASSERT_TRUE(manager);
  LogCapture log;
  EXPECT_EQ(manager->GetJoinMessage().templateId, 2);
  run.prefs.SetString(PrefsKeys::activeTank, "2");
  EXPECT_EQ(manager->GetJoinMessage().templateId, 0);
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "joining with tank 0"));
  // Back in the menu and in a match again: still the same scrambler's texts.
  run.prefs.SetString(PrefsKeys::activeTank, scrambled);
  run.world.LoadScene(0);
  run.Settle();
  run.world.LoadScene(1);
  run.Settle();
  EXPECT_EQ(run.world.FindComponent<NetworkManagerCustom>()->GetJoinMessage().templateId, 2);
}

TEST(OsServices, OnlyPlainWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool ok;
  };
  // Two rules are covered. The address must start with http or https, which rules out the file
  // path and the option-like text. After that, one character outside plain URL characters refuses
  // the whole string: a space, a dollar sign or quote, a line break, or a byte above 127 such as
  // the two of "é".
  const Case cases[] = {
      {"https://play.google.com/store/apps/details?id=com.moltrane", true},
      {"http://example.com/a?b=c&d=e", true},
      {"file:///etc/passwd", false},
      {"--help", false},
      {"https://example.com/ a", false},
      {"https://example.com/$(reboot)'", false},
      {"https://example.com/\n", false},
      {"https://example.com/\xc3\xa9", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOpenableUrl(c.url), c.ok) << c.url;
}

}  // namespace
}  // namespace tanks
