// What a newcomer sees on the shipped battlefield's HUD: the controls until the player has
// driven and fired, the kill feed, the scoreboard, flag and capture messages, the leave
// question, the final menu's result, and the winner's banner never under a death message or
// an advertisement.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/input.h"
#include "platform/preferences.h"
#include "tests/combat/combat_fixture.h"
#include "ui/ads_manager.h"
#include "ui/ui_game.h"

namespace tanks::testing {
namespace {

using platform::Vec3;

// Runs the shipped battlefield as a playing host and takes the HUD from its match object, so these
// tests cover the real scene's bindings and not a hand-written one as in the HUD unit tests.
struct Hud {
  Hud() : field(/*hostPlays=*/true) { ui = field.gm->ui; }
  UIGame& hud() { return *ui; }
  // Holds the key for one frame, then opens a new input frame and releases it. Without the release
  // a second Press of the same key would not count as a new press, and the Escape test presses
  // twice in a row.
  void Press(platform::Key key) {
    auto& input = platform::Input::Of(field.world);
    input.BeginFrame();
    input.SetKey(key, true);
    field.world.RunFrame(Battlefield::kFrame);
    input.BeginFrame();
    input.SetKey(key, false);
  }
  Battlefield field;
  UIGame* ui = nullptr;
};

TEST(MatchHud, TheShippedHudHasEveryNewcomerWidget) {
  Hud h;
  // Fatal, since every later line goes through this pointer.
  ASSERT_NE(h.ui, nullptr);
  EXPECT_NE(h.hud().killFeed, nullptr);
  EXPECT_NE(h.hud().messageText, nullptr);
  EXPECT_NE(h.hud().scoreboard, nullptr);
  EXPECT_NE(h.hud().scoreboardText, nullptr);
  EXPECT_NE(h.hud().leaveDialog, nullptr);
  EXPECT_NE(h.hud().controlsHelp, nullptr);
  EXPECT_NE(h.hud().resultText, nullptr);
  EXPECT_FALSE(h.hud().scoreboard->visible());
  EXPECT_FALSE(h.hud().leaveDialog->visible());
}

TEST(MatchHud, KillFeedShowsTheLastFourKillsInTeamColoursForSixSeconds) {
  Hud h;
  Player* red = h.field.AddTank("Ann", 0, Vec3(-20, 0, -20));
  Player* blue = h.field.AddTank("Bob", 1, Vec3(10, 0, -18));
  // The victim comes first and the killer second, while the feed prints the killer first.
  h.field.gm->OnTankDestroyed(*blue, red);
  EXPECT_EQ(h.hud().killFeed->text, "<color=#E03030>Ann</color>  >  <color=#3070E0>Bob</color>") << h.hud().killFeed->text;
  h.field.gm->OnTankDestroyed(*red, nullptr);
  EXPECT_NE(h.hud().killFeed->text.find("\n<color=#E03030>Ann</color> was destroyed"), std::string::npos)
      << "a death without a killer, newest at the bottom";
  // Two lines are already there, so these four make six. The feed keeps the newest four, which are
  // joined by three line breaks, and Ann's death without a killer drops out.
  for (int i = 0; i < 4; ++i) h.field.gm->OnTankDestroyed(*blue, red);
  EXPECT_EQ(std::count(h.hud().killFeed->text.begin(), h.hud().killFeed->text.end(), '\n'), 3) << "four lines at most";
  EXPECT_EQ(h.hud().killFeed->text.find("was destroyed"), std::string::npos) << "the oldest went";
  // No frame ran between the kills, so the lines are equally old and one wait clears them
  // together.
  h.field.Run(UIGame::kKillFeedSeconds + 0.1);
  EXPECT_EQ(h.hud().killFeed->text, "");
}

TEST(MatchHud, ScoreboardListsEachTeamsPlayersWithKillsAndDeathsOnTabOrItsButton) {
  Hud h;
  Player* ann = h.field.AddTank("Ann", 0, Vec3(-20, 0, -20));
  Player* cid = h.field.AddTank("Cid", 0, Vec3(-16, 0, -20));
  Player* bob = h.field.AddTank("Bob", 1, Vec3(10, 0, -18));
  // Cid is added after Ann but has more kills, so finding him above her shows that rows are sorted
  // and not left in joining order. The values of 1 also check the singular forms "1 kill", "1
  // death" and "1 player".
  ann->kills = 1;
  ann->deaths = 2;
  cid->kills = 3;
  bob->deaths = 1;
  h.field.gm->score.Set(0, 4);
  h.Press(platform::Key::Tab);
  ASSERT_TRUE(h.hud().scoreboard->visible());
  const std::string& table = h.hud().scoreboardText->text;
  const size_t red = table.find("RED</color>   4 points   (2 players)");
  const size_t cidLine = table.find("Cid</color>   3 kills, 0 deaths");
  const size_t annLine = table.find("Ann</color>   1 kill, 2 deaths");
  const size_t blue = table.find("BLUE</color>   0 points   (1 player)");
  const size_t bobLine = table.find("Bob</color>   0 kills, 1 death");
  ASSERT_NE(red, std::string::npos) << table;
  EXPECT_TRUE(red < cidLine && cidLine < annLine && annLine < blue && blue < bobLine) << "best first, team by team:\n" << table;
  h.hud().ToggleScoreboard();  // the HUD's SCORES button
  EXPECT_FALSE(h.hud().scoreboard->visible());
}

TEST(MatchHud, EscapeAsksBeforeLeavingAndNoStays) {
  Hud h;
  h.Press(platform::Key::Escape);
  ASSERT_TRUE(h.hud().leaveDialog->visible()) << "Leave the match?";
  h.hud().CancelLeave();
  EXPECT_FALSE(h.hud().leaveDialog->visible());
  // The first press opens the question and the second closes it. Neither may end the match, which
  // the last two checks confirm.
  h.Press(platform::Key::Escape);
  h.Press(platform::Key::Escape);
  EXPECT_FALSE(h.hud().leaveDialog->visible()) << "a second Escape takes the question back";
  EXPECT_TRUE(h.field.net().serverActive()) << "still playing";
  EXPECT_NE(h.field.world.activeSceneName(), "Menu");
}

TEST(MatchHud, YesLeavesALoneHostsMatchForTheMenu) {
  Hud h;
  h.hud().AskLeave();
  h.hud().Leave();
  // Leaving is not checked at once: the host gets half a second of frames to stop the server and
  // load the menu.
  h.field.Run(0.5);
  EXPECT_FALSE(h.field.net().serverActive());
  EXPECT_EQ(h.field.world.activeScene(), 0) << "back in the menu";
}

TEST(MatchHud, FlagAndCaptureMessagesAndACaptureOutranksAFlagMessage) {
  Hud h;
  // The arguments are the text, its seconds on screen and its rank. Rank 2 is showing when the
  // rank 1 message arrives, so the later message loses.
  h.hud().ShowMessage("RED captured the flag! +10", 4.0, 2);
  h.hud().ShowMessage("BLUE's flag is back home.", 3.0, 1);
  EXPECT_EQ(h.hud().message(), "RED captured the flag! +10") << "the capture is not hidden by the flag going home";
  // Just past the capture's four seconds. The empty text shows that the refused flag message is
  // not brought up afterwards, and the next call shows that rank 1 appears normally once nothing
  // is in its way.
  h.field.Run(4.1);
  EXPECT_EQ(h.hud().message(), "");
  h.hud().ShowMessage("BLUE's flag was dropped.", 3.0, 1);
  EXPECT_EQ(h.hud().message(), "BLUE's flag was dropped.");
}

TEST(MatchHud, TheWinnerBannerClearsTheDeathMessageAndTheFinalMenuSaysHowThePlayerDid) {
  Hud h;
  // Marked as the local player's tank, because the final menu reports that player's own kills,
  // deaths and gold.
  Player* me = h.field.AddTank("Me", 0, Vec3(-20, 0, -20), 0.f, /*mine=*/true);
  me->kills = 2;
  me->deaths = 1;
  h.hud().SetDeathText("Bob", h.field.gm->teams[1]);
  h.hud().SetSpawnDelay(3.f);
  h.field.gm->score.Set(0, 6);
  h.field.gm->DisplayGameOver(1);
  EXPECT_EQ(h.hud().deathText->text, "") << "the banner and the death box never overlap";
  EXPECT_EQ(h.hud().spawnDelayText->text, "");
  EXPECT_NE(h.hud().gameOverText->text.find("WINS"), std::string::npos);
  // The banner stays for five seconds, so the result is read just after the final menu has
  // replaced it.
  h.field.Run(5.1);
  const std::string& result = h.hud().resultText->text;
  EXPECT_NE(result.find("BLUE</color> WINS"), std::string::npos) << result;
  EXPECT_NE(result.find("Your team lost."), std::string::npos) << result;
  EXPECT_NE(result.find("You: 2 kills, 1 death, +30 GOLD"), std::string::npos) << result;
}

// An advertisement on screen (shown at a death) when the match ends: the winner's banner
// waits until it is gone, and is then shown for its full time.
struct HeldAd : platform::AdService {
  bool IsReady() const override { return !done; }
  void Show(ResultHandler handler) override { done = std::move(handler); }
  ResultHandler done;
};

TEST(MatchHud, TheWinnerBannerNeverShowsUnderAnAdvertisement) {
  Hud h;
  HeldAd service;
  // The world stores a plain pointer to this local object. The service is destroyed before the
  // fixture, so the claim has to be released at the end of the test.
  h.field.world.ClaimInstance(static_cast<platform::AdService*>(&service), platform::InstancePolicy::FirstWins);
  platform::Object* gate = h.field.world.CreateObject("Ads");
  auto* ads = gate->AddComponent<AdsManager>();
  h.field.Run(0.05);
  ASSERT_TRUE(ads->ShowAd(/*force=*/true));
  ASSERT_TRUE(ads->adShowing());
  h.field.gm->score.Set(0, 6);
  h.field.gm->DisplayGameOver(0);
  h.field.Run(2.0);
  EXPECT_EQ(h.hud().gameOverText->text, "") << "no banner under the advertisement";
  // Moved out before the call, so the function being run is not the one stored in the service,
  // even if the handler were to ask for another advertisement.
  auto done = std::move(service.done);
  done(platform::AdResult::Finished);
  h.field.Run(0.05);
  EXPECT_NE(h.hud().gameOverText->text.find("WINS"), std::string::npos) << "the banner once the card is gone";
  // Counted from the end of the advertisement this is 4.55 seconds, so the menu must still be
  // hidden; one more second makes 5.55 and it must show. Counted from DisplayGameOver, the five
  // seconds would already be over here.
  h.field.Run(4.5);
  EXPECT_FALSE(h.hud().gameOverMenu->visible()) << "the banner gets its full five seconds";
  h.field.Run(1.0);
  EXPECT_TRUE(h.hud().gameOverMenu->visible());
  h.field.world.ReleaseInstance(static_cast<platform::AdService*>(&service));
}

TEST(MatchHud, TheControlsShowUntilThePlayerHasDrivenAndFiredThenStayAwayForGood) {
  const auto folder = std::filesystem::temp_directory_path() / "tanks-controls-help";
  // A folder left by an interrupted run could already hold the learned mark, and the help would
  // then never appear.
  std::filesystem::remove_all(folder);
  {
    // Declared before the battlefield so that it outlives it, since the world uses the store
    // through a pointer until ReleaseInstance.
    platform::PreferenceStore prefs(folder / "preferences.json");
    Battlefield b(/*hostPlays=*/true);
    b.world.ClaimInstance(&prefs, platform::InstancePolicy::FirstWins);
    ASSERT_TRUE(b.world.LoadScene("TDM_Canyon"));  // the HUD starts again and reads the store
    // Looked up after the load, because the earlier scene's HUD no longer exists.
    UIGame* ui = GameManager::GetInstance(b.world)->ui;
    b.Run(0.1);
    EXPECT_TRUE(ui->controlsHelpShown()) << "a first match";
    ui->NoteFired();
    EXPECT_TRUE(ui->controlsHelpShown()) << "fired, not driven yet";
    ui->NoteDriven();
    EXPECT_FALSE(ui->controlsHelpShown());
    EXPECT_EQ(prefs.GetInt("QX_controlsLearned"), 1);
    b.world.ReleaseInstance(&prefs);
  }
  // A second store opened on the same path after the first has gone out of scope, so the value has
  // to come from the file and not from memory.
  platform::PreferenceStore again(folder / "preferences.json");
  EXPECT_EQ(again.GetInt("QX_controlsLearned"), 1) << "kept for the next match";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tanks::testing
