// UIGame: team sizes and scores from the match object, kill counters, the death message and
// countdown, the game-over message and sounds, the game-over menu, the start routine; and the
// ways out of a match, with UIRestartButton pressing Play on the reloaded menu.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "combat/player.h"
#include "match/game_manager.h"
#include "platform/audio.h"
#include "platform/engine.h"
#include "platform/ui.h"
#include "ui/audio_manager.h"
#include "ui/play_button_target.h"
#include "ui/register_components.h"
#include "ui/register_hud_components.h"
#include "ui/ui_game.h"
#include "ui/ui_restart_button.h"

namespace tanks {
namespace {

using namespace platform;

// One frame at sixty per second. Tests step by it when something must happen on the next frame,
// and pass it as the second argument of Step when a longer wait should be cut into frames.
constexpr double kFrame = 1.0 / 60.0;

// The main menu as far as a restart sees it: the game time of every Play press.
struct TestMenu : PlayButtonTarget {
  // The Menu scene in HudContent names its component by this same string, so the two must change
  // together.
  static constexpr std::string_view kTypeName = "TestMenu";
  // Static, so a press stays recorded after the menu object that took it is gone with its scene.
  // It is shared by every test in the process, which is why the HudTest constructor clears it.
  static inline std::vector<double> presses;
  void Play() override { presses.push_back(world().time()); }
};

// Builds the scenes on the first call and hands the same const object to each later caller, so the
// component types and clips are registered once however many tests run. The checks inside are
// EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
std::shared_ptr<const Content> HudContent() {
  static const std::shared_ptr<const Content> content = [] {
    RegisterUiComponents();
    RegisterHudComponents();
    RegisterComponent<GameManager>();
    RegisterComponent<TestMenu>();
    RegisterAudioClip("MenuTheme", 30.f);
    RegisterAudioClip("BattleTheme", 60.f);
    RegisterAudioClip("Win", 2.f);
    RegisterAudioClip("Lose", 2.f);
    auto c = std::make_shared<Content>();
    EXPECT_TRUE(c->AddTemplateJson(R"({"name": "AimMarker"})"));
    // Added before the HUD scene, which makes the menu scene 0 and TDM_Hud scene 1. The tests
    // compare activeScene() with these numbers, so the order of the two calls matters.
    EXPECT_TRUE(c->AddSceneJson("Menu", R"({"objects": [{"name": "Menu", "components": [{"type": "TestMenu"}]}]})"));
    // Widgets are bound by slash paths from a root object, and list order is team order: entry 0
    // is RED, entry 1 is BLUE. The sliders end at 8, the game-over menu starts inactive, and its
    // three buttons send their message to HUD. Tests below depend on each of these values.
    EXPECT_TRUE(c->AddSceneJson("TDM_Hud", R"({"objects": [
      {"name": "Audio",
       "components": [{"type": "AudioManager", "musicSource": "Audio/Music",
                       "musicClips": ["MenuTheme", "BattleTheme"]}],
       "children": [{"name": "Music", "components": [{"type": "SoundSource", "loop": true}]}]},
      {"name": "Match", "components": [{"type": "GameManager", "ui": "HUD",
         "teams": [{"name": "RED", "material": "#FF0000"}, {"name": "BLUE", "material": "#0000FF"}]}]},
      {"name": "HUD",
       "components": [{"type": "UIGame",
         "controls": ["HUD/Move", "HUD/Aim"],
         "teamSize": ["HUD/RedSize", "HUD/BlueSize"],
         "teamScore": ["HUD/RedScore", "HUD/BlueScore"],
         "killCounter": ["HUD/Kills", "HUD/Deaths"],
         "aimIndicator": "AimMarker",
         "deathText": "HUD/Death", "spawnDelayText": "HUD/Countdown", "messageText": "HUD/Message",
         "gameOverText": "HUD/GameOver", "gameOverMenu": "HUD/GameOverMenu",
         "playerWin": "Win", "playerLose": "Lose"}],
       "children": [
         {"name": "Move", "components": [{"type": "RectTransform"}, {"type": "UIJoystick", "target": "HUD/Move/Knob"}],
          "children": [{"name": "Knob", "components": [{"type": "RectTransform"}]}]},
         {"name": "Aim", "components": [{"type": "RectTransform"}, {"type": "UIJoystick", "target": "HUD/Aim/Knob"}],
          "children": [{"name": "Knob", "components": [{"type": "RectTransform"}]}]},
         {"name": "RedSize", "components": [{"type": "Slider", "maxValue": 8}]},
         {"name": "BlueSize", "components": [{"type": "Slider", "maxValue": 8}]},
         {"name": "RedScore", "components": [{"type": "Text", "text": "0"}, {"type": "Animation", "states": ["Animation"]}]},
         {"name": "BlueScore", "components": [{"type": "Text", "text": "0"}, {"type": "Animation", "states": ["Animation"]}]},
         {"name": "Kills", "components": [{"type": "Text", "text": "0"}, {"type": "Animation", "states": ["Animation"]}]},
         {"name": "Deaths", "components": [{"type": "Text", "text": "0"}, {"type": "Animation", "states": ["Animation"]}]},
         {"name": "Death", "components": [{"type": "Text"}]},
         {"name": "Countdown", "components": [{"type": "Text"}]},
         {"name": "Message", "components": [{"type": "Text"}]},
         {"name": "GameOver", "components": [{"type": "Text"}]},
         {"name": "GameOverMenu", "active": false, "components": [{"type": "Window"}],
          "children": [
            {"name": "RestartButton", "components": [{"type": "Button", "target": "HUD", "message": "Restart"}]},
            {"name": "QuitButton", "components": [{"type": "Button", "target": "HUD", "message": "Quit"}]},
            {"name": "DisconnectButton", "components": [{"type": "Button", "target": "HUD", "message": "Disconnect"}]}]}]}]})"));
    return std::shared_ptr<const Content>(std::move(c));
  }();
  return content;
}

// Each test gets its own world with the HUD scene loaded and one frame run. The raw pointers
// belong to components of that scene, so a test that loads a scene must look them up again before
// using them.
class HudTest : public ::testing::Test {
 protected:
  HudTest() : world(HudContent()) {
    TestMenu::presses.clear();
    // A constructor cannot use ASSERT, so a failed load is reported here and the test body still
    // runs.
    EXPECT_TRUE(world.LoadScene("TDM_Hud"));
    hud = world.FindComponent<UIGame>();
    gm = GameManager::GetInstance(world);
    audio = AudioManager::GetInstance(world);
    world.Step(kFrame);
  }

  Text* TextOf(const char* path) const { return world.FindByName("HUD")->Find(path)->GetComponent<Text>(); }
  Animation* AnimationOf(const Text* text) const { return text->object().GetComponent<Animation>(); }
  // Not the opposite of ControlsHidden: if just one joystick were switched, both would return
  // false, so a half-done change fails whichever of the two a test expects.
  bool ControlsActive() const {
    return hud->controls[0]->object().activeSelf() && hud->controls[1]->object().activeSelf();
  }
  bool ControlsHidden() const {
    return !hud->controls[0]->object().activeSelf() && !hud->controls[1]->object().activeSelf();
  }
  // Searches below the menu's own object and also works while the menu is inactive, which
  // GameOverMenuReplacesTheMessage needs in order to click a hidden button.
  Button* ButtonOf(const char* name) const {
    return hud->gameOverMenu->object().Find(name)->GetComponent<Button>();
  }
  // The silent output keeps a list of the sounds started, which lets a test check clip, carrier
  // and flags without hearing anything.
  NullAudioOutput& device() { return Audio::Of(world).nullOutput(); }

  World world;
  UIGame* hud = nullptr;
  GameManager* gm = nullptr;
  AudioManager* audio = nullptr;
};

TEST_F(HudTest, SceneDataBindsEveryWidget) {
  ASSERT_NE(hud, nullptr);
  ASSERT_NE(gm, nullptr);
  EXPECT_EQ(gm->ui, hud);
  // Fatal, because the next line indexes the list and would read past its end if a joystick had
  // not been bound.
  ASSERT_EQ(hud->controls.size(), 2u);
  EXPECT_EQ(hud->controls[1]->object().name(), "Aim");
  EXPECT_EQ(hud->teamSize.size(), 2u);
  EXPECT_EQ(hud->teamScore[1], TextOf("BlueScore"));
  EXPECT_EQ(hud->killCounter[0], TextOf("Kills"));
  EXPECT_EQ(hud->aimIndicator, world.content().FindTemplate("AimMarker"));
  EXPECT_EQ(hud->gameOverText, TextOf("GameOver"));
  ASSERT_NE(hud->gameOverMenu, nullptr);
  EXPECT_FALSE(hud->gameOverMenu->visible());
  EXPECT_EQ(hud->playerWin, FindAudioClip("Win"));
  EXPECT_EQ(hud->playerLose, FindAudioClip("Lose"));
}

// Nothing here forwards list changes to the HUD, so the test plays both parts: it changes the
// match list first and then calls the handler. The handler receives just an operation and an index
// and takes the new value from the match, so calling it before the change would show the old
// number.
TEST_F(HudTest, SlidersAndScoresFollowTheMatchLists) {
  gm->size.Add(2);
  gm->size.Add(1);
  gm->score.Add(0);
  gm->score.Add(0);
  for (int i = 0; i < 2; ++i) {
    hud->OnTeamSizeChanged(SyncListOp::Add, i);
    hud->OnTeamScoreChanged(SyncListOp::Add, i);
  }
  EXPECT_EQ(hud->teamSize[0]->value, 2.f);
  EXPECT_EQ(hud->teamSize[1]->value, 1.f);

  // An admission, then a disconnection on the host.
  gm->size.Set(1, 2);
  hud->OnTeamSizeChanged(SyncListOp::Set, 1);
  EXPECT_EQ(hud->teamSize[1]->value, 2.f);
  gm->size.Set(0, 1);
  hud->OnTeamSizeChanged(SyncListOp::Set, 0);
  EXPECT_EQ(hud->teamSize[0]->value, 1.f);
  // A team larger than the bar's range (eight here) still shows every member.
  gm->size.Set(1, 12);
  // The scene gives this slider a maximum of 8, so the handler has to widen the range to at least
  // 12 for the value 12 to fit. Going back to 2 afterwards checks that the bar still follows a
  // shrinking team.
  hud->OnTeamSizeChanged(SyncListOp::Set, 1);
  EXPECT_EQ(hud->teamSize[1]->value, 12.f);
  EXPECT_GE(hud->teamSize[1]->maxValue, 12.f);
  gm->size.Set(1, 2);
  hud->OnTeamSizeChanged(SyncListOp::Set, 1);
  EXPECT_EQ(hud->teamSize[1]->value, 2.f);

  // Compared as a difference, since the Add calls above may already have played the animation. One
  // score change must add exactly one play.
  const int animatedBefore = AnimationOf(hud->teamScore[1])->playCount();
  gm->score.Set(1, 11);
  hud->OnTeamScoreChanged(SyncListOp::Set, 1);
  EXPECT_EQ(hud->teamScore[1]->text, "11");
  EXPECT_EQ(AnimationOf(hud->teamScore[1])->playCount(), animatedBefore + 1);
  EXPECT_EQ(AnimationOf(hud->teamScore[1])->lastState(), "Animation");
  EXPECT_EQ(hud->teamScore[0]->text, "0");

  // A cleared list on a client, and an index past the teams, change nothing.
  gm->size.Clear();
  // The size list is now empty, so index 0 has no value to read, and the slider must keep its last
  // 1. Index 5 on the next line is beyond the two score texts and must be ignored as well.
  hud->OnTeamSizeChanged(SyncListOp::Clear, 0);
  hud->OnTeamScoreChanged(SyncListOp::Set, 5);
  EXPECT_EQ(hud->teamSize[0]->value, 1.f);
  EXPECT_EQ(hud->teamScore[1]->text, "11");
}

TEST_F(HudTest, ACaptureSaysWhoCapturedInTheTeamsColourForAFewSeconds) {
  hud->ShowCapture("Ann", gm->teams[1]);
  EXPECT_EQ(hud->message(),
            "<color=#0000FF>Ann</color> CAPTURED THE FLAG FOR <color=#0000FF>BLUE</color>!");
  // Stops half a second before the message is due to go, so the capture is still up when the flag
  // message arrives.
  world.Step(UIGame::kCaptureSeconds - 0.5, kFrame);
  EXPECT_FALSE(hud->message().empty()) << "still shown";
  hud->ShowMessage("RED's flag is back home.", 3.0, 1);
  EXPECT_NE(hud->message().find("Ann"), std::string::npos) << "a flag's message waits for the capture's";
  hud->ShowCapture("Bob", gm->teams[0]);  // a second capture shows its own time
  // By now Ann's time has run out but Bob's has half a second left, which proves that the second
  // capture restarted the clock. The one-second step after the check then goes half a second past
  // his end.
  world.Step(UIGame::kCaptureSeconds - 0.5, kFrame);
  EXPECT_EQ(hud->message(), "<color=#FF0000>Bob</color> CAPTURED THE FLAG FOR <color=#FF0000>RED</color>!");
  world.Step(1.0, kFrame);
  EXPECT_EQ(hud->message(), "") << "gone after its seconds";
}

// The counter has no number of its own to start from: it reads the text, adds one and writes it
// back, so "41" becomes "42". Text that is not a number, such as an empty string or "x7", counts
// as zero and gives "1".
TEST_F(HudTest, KillCountersCountUpAndAnimate) {
  struct Case {
    int counter;
    std::string before, after;
  };
  const Case cases[] = {{0, "0", "1"}, {1, "41", "42"}, {0, "", "1"}, {1, "x7", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    Text* text = hud->killCounter[static_cast<size_t>(c.counter)];
    text->SetText(c.before);
    // Each counter appears in two cases, so the plays are counted from here instead of from zero.
    const int played = AnimationOf(text)->playCount();
    hud->BumpKillCounter(c.counter);
    EXPECT_EQ(text->text, c.after);
    EXPECT_EQ(AnimationOf(text)->playCount(), played + 1);
  }
}

TEST_F(HudTest, DeathMessageNamesTheKillerInItsTeamColour) {
  struct Case {
    std::string name;
    Color colour;
    std::string text;
  };
  // Colour channels become two hex digits after rounding: 0.5 times 255 is 127.5, which gives 128,
  // or 80 in hex, hence #FF8000 in the last case.
  const Case cases[] = {
      {"Viper", Color(0.f, 0.f, 1.f, 1.f), "KILLED BY\n<color=#0000FF>Viper</color>"},
      {"YOURSELF", Color(1.f, 0.f, 0.f, 1.f), "KILLED BY\n<color=#FF0000>YOURSELF</color>"},
      {"Ann", Color(1.f, 0.5f, 0.f, 1.f), "KILLED BY\n<color=#FF8000>Ann</color>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The team lends its colour and nothing else; its name "ANY" must not turn up in the text.
    hud->SetDeathText(c.name, Team{"ANY", c.colour, nullptr});
    EXPECT_EQ(hud->deathText->text, c.text);
    EXPECT_TRUE(ControlsHidden());
    hud->SetSpawnDelay(4.5f);
    EXPECT_EQ(hud->spawnDelayText->text, "5");

    // Has to undo both earlier calls, SetDeathText and SetSpawnDelay: the joysticks return and
    // both texts are emptied. The next case then starts from a clean HUD.
    hud->DisableDeath();
    EXPECT_TRUE(ControlsActive());
    EXPECT_EQ(hud->deathText->text, "");
    EXPECT_EQ(hud->spawnDelayText->text, "");
  }
}

TEST_F(HudTest, CountdownShowsTheSecondsLeftRoundedUp) {
  struct Case {
    float time;
    const char* text;
  };
  // Whole seconds stay as they are and any fraction goes up, so 2.01 shows "3" while 2 shows "2".
  // A timer that has slipped just below zero must read "0", with no minus sign.
  for (const Case& c : {Case{3.f, "3"}, Case{2.01f, "3"}, Case{2.f, "2"}, Case{0.25f, "1"},
                        Case{0.f, "0"}, Case{-0.01f, "0"}}) {
    SCOPED_TRACE(c.time);
    hud->SetSpawnDelay(c.time);
    EXPECT_EQ(hud->spawnDelayText->text, c.text);
  }
}

// The sound is chosen by the winner's name, compared exactly: "RED" plays the win clip, while
// "BLUE" and also "red" play the other. The reward is printed even when it is 0.
TEST_F(HudTest, GameOverNamesTheWinnerAndPlaysWinOnlyForRed) {
  struct Case {
    Team team;
    int reward;
    std::string text;
    const char* soundObject;
    const char* clip;
  };
  const Case cases[] = {
      {{"RED", Color(1.f, 0.f, 0.f, 1.f), nullptr}, 20,
       "TEAM <color=#FF0000>RED</color> WINS!\nYou received 20 GOLD", "WinSound", "Win"},
      {{"BLUE", Color(0.f, 0.f, 1.f, 1.f), nullptr}, 0,
       "TEAM <color=#0000FF>BLUE</color> WINS!\nYou received 0 GOLD", "LoseSound", "Lose"},
      {{"red", Color(1.f, 0.f, 0.f, 1.f), nullptr}, 5,
       "TEAM <color=#FF0000>red</color> WINS!\nYou received 5 GOLD", "LoseSound", "Lose"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.team.name);
    // Started anew for each case, because SetGameOverText stops it and the check for silence would
    // otherwise pass without proving anything.
    audio->PlayMusic(1);
    ASSERT_TRUE(audio->musicSource->isPlaying());
    // Taken after the music has started, so whatever PlayMusic adds to the list is not mistaken
    // for the game-over sound.
    const size_t playsBefore = device().played().size();

    hud->SetGameOverText(c.team, c.reward);
    EXPECT_EQ(hud->gameOverText->text, c.text);
    EXPECT_TRUE(ControlsHidden());
    EXPECT_FALSE(audio->musicSource->isPlaying()) << "the music stops";

    ASSERT_EQ(device().played().size(), playsBefore + 1);
    const SoundPlay& play = device().played().back();
    EXPECT_EQ(play.clip, FindAudioClip(c.clip));
    EXPECT_FALSE(play.spatial);
    EXPECT_FALSE(play.loop);
    Object* carrier = world.Find(play.object);
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(carrier->name(), c.soundObject);
    // The sound sits on a root object of its own, not under the HUD.
    EXPECT_EQ(carrier->parent(), nullptr);
    world.Destroy(carrier);  // the next case counts its own sound objects
  }
}

TEST_F(HudTest, GameOverMenuReplacesTheMessage) {
  hud->SetGameOverText(Team{"BLUE", Color(0.f, 0.f, 1.f, 1.f), nullptr}, 10);
  ButtonOf("QuitButton")->Click();
  world.Step(kFrame);
  ASSERT_EQ(world.activeScene(), 1) << "the menu's buttons do nothing while it is hidden";

  hud->ShowGameOver();
  // The banner's object is switched off, not merely emptied, so it cannot show beneath the menu.
  EXPECT_FALSE(hud->gameOverText->object().activeSelf());
  EXPECT_TRUE(hud->gameOverMenu->visible());
  EXPECT_TRUE(ControlsHidden());
}

TEST_F(HudTest, StartRoutineWaitsForTheLocalTankThenMarksItsAimAndStartsTheBattleMusic) {
  // With no local player set, ten frames must pass without a marker or music; the routine keeps
  // waiting instead of giving up.
  world.Step(10 * kFrame);
  EXPECT_EQ(world.FindByName("AimMarker"), nullptr);
  EXPECT_FALSE(audio->musicSource->isPlaying());

  Object* tank = world.CreateObject("Tank");
  Object* turret = world.CreateObject("Turret", tank);
  Object* shotPos = world.CreateObject("ShotPos", turret);
  tank->SetPosition(Vec3(10.f, 0.f, 5.f));
  turret->SetLocalPosition(Vec3(0.f, 1.f, 0.f));
  shotPos->SetLocalPosition(Vec3(0.f, 0.f, 1.5f));
  // Setting localPlayer is what the routine waits for, and the single frame after it must be
  // enough to place the marker and start clip 1.
  gm->localPlayer = tank->AddComponent<Player>();
  world.Step(kFrame);

  Object* marker = world.FindByName("AimMarker");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->parent(), shotPos);
  EXPECT_EQ(marker->localPosition(), Vec3(0.f, 0.f, 3.f));
  EXPECT_TRUE(audio->musicSource->isPlaying());
  EXPECT_EQ(audio->musicSource->clip, FindAudioClip("BattleTheme"));

  // A quarter turn about the vertical axis swings the turret's forward from z to x. The marker
  // lies 1.5 + 3 = 4.5 ahead of the turret, so x becomes 10 + 4.5 = 14.5, y stays at the turret's
  // height of 1 and z returns to the tank's 5.
  turret->SetLocalRotation(Euler(0.f, 90.f, 0.f));  // the marker turns with the turret
  const Vec3 p = marker->position();
  EXPECT_NEAR(p.x, 10.f + 1.5f + 3.f, 1e-4f);
  EXPECT_NEAR(p.y, 1.f, 1e-4f);
  EXPECT_NEAR(p.z, 5.f, 1e-4f);

  world.Step(10 * kFrame);
  EXPECT_EQ(shotPos->children().size(), 1u) << "the routine runs once";
}

TEST_F(HudTest, RestartPressesPlayOnceHalfASecondAfterTheMenuLoaded) {
  hud->ShowGameOver();
  ButtonOf("RestartButton")->Click();  // loads at once outside a frame
  ASSERT_EQ(world.activeScene(), 0);
  const double loaded = world.time();
  EXPECT_EQ(world.FindComponent<UIGame>(), nullptr) << "the HUD went with its scene";
  // The HUD is gone by now, so the pending Play press lives on a separate object that survives the
  // load and removes itself after pressing.
  Object* carrier = world.FindByName("RestartNow");
  ASSERT_NE(carrier, nullptr);
  EXPECT_TRUE(carrier->survivesSceneLoads());

  // 0.45 seconds falls short of the half-second delay, and the next 0.1 brings the total to 0.55,
  // just beyond it. The tolerance of 1e-9 below allows for rounding when step times are added up.
  world.Step(0.45);
  EXPECT_TRUE(TestMenu::presses.empty());
  world.Step(0.1);
  ASSERT_EQ(TestMenu::presses.size(), 1u);
  EXPECT_GE(TestMenu::presses[0] - loaded, UIRestartButton::kPlayDelay - 1e-9);
  EXPECT_EQ(world.FindByName("RestartNow"), nullptr);

  world.Step(1.0);
  ASSERT_TRUE(world.LoadScene("Menu"));
  world.Step(1.0);
  EXPECT_EQ(TestMenu::presses.size(), 1u) << "gone for good: later loads press nothing";
}

TEST_F(HudTest, RestartWithoutAMenuOnlyRemovesItself) {
  // Other parts of the world may listen too, so the count is compared with this starting value.
  const size_t listeners = world.sceneLoaded().SubscriberCount();
  UIRestartButton::Create(world);
  EXPECT_EQ(world.sceneLoaded().SubscriberCount(), listeners + 1);
  // This scene has no PlayButtonTarget, so the helper finds nothing to press. It must still remove
  // itself and its subscription within the 0.6 seconds that follow.
  ASSERT_TRUE(world.LoadScene("TDM_Hud"));
  world.Step(0.6);
  EXPECT_EQ(world.FindByName("RestartNow"), nullptr);
  EXPECT_TRUE(TestMenu::presses.empty());
  EXPECT_EQ(world.sceneLoaded().SubscriberCount(), listeners) << "it stopped listening";
}

TEST_F(HudTest, QuitAndDisconnectReturnToTheMenuWithoutPlaying) {
  // Disconnect first: only Quit asks the program to end (the window closes on it).
  for (const char* button : {"DisconnectButton", "QuitButton"}) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(world.LoadScene("TDM_Hud"));
    // The pointer from the constructor, or from the previous round, died with its scene, so it is
    // fetched again after each load.
    hud = world.FindComponent<UIGame>();
    hud->ShowGameOver();
    ButtonOf(button)->Click();
    EXPECT_EQ(Application::Of(world).quitRequested(), std::string_view(button) == "QuitButton");
    EXPECT_EQ(world.activeScene(), 0);
    // Twice the restart delay, so a Play press that was wrongly scheduled would have happened by
    // the time of the check.
    world.Step(1.0);
    EXPECT_TRUE(TestMenu::presses.empty());
    EXPECT_EQ(world.FindByName("RestartNow"), nullptr);
  }
}

}  // namespace
}  // namespace tanks
