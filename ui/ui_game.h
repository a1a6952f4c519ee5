// UIGame: the heads-up display of a battlefield. It shows team sizes and scores, the local
// player's kill and death counters, the death message with the respawn countdown and the
// game-over message; it hides the sticks while the local tank is dead or the match is over;
// it plays the win or lose sound; and it offers the ways out of a match (restart, disconnect,
// quit), which all load the main menu (scene 0) and so destroy the HUD.
// It also tells a newcomer what is going on: the controls until the player has driven and
// fired once (remembered on the device), a kill feed in team colours, a scoreboard (Tab, or
// its button), capture and flag messages, and the player's own result on the final menu.
// Escape (a phone's back button) asks "Leave the match?" before leaving.
//
// The HUD holds no match state: the match object (GameManager) owns the replicated `size` and
// `score` lists and calls the operations below, as do the tanks. States: playing (sticks
// active, death texts empty) -> dead (SetDeathText) -> playing (DisableDeath); playing or
// dead -> game over (SetGameOverText) -> game-over menu (ShowGameOver).
// Texts use the HUD colour markup "<color=#RRGGBB>" ... "</color>" for team colours.
// Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "match/game_types.h"
#include "platform/audio.h"
#include "platform/engine.h"
#include "platform/networking.h"
#include "platform/ui.h"
#include "ui/ui_joystick.h"

namespace tanks {

class UIGame : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "UIGame";
  // The animation state played on a score or counter text when it changes.
  static constexpr std::string_view kChangeAnimation = "Animation";

  // --- scene data
  std::vector<UIJoystick*> controls;          // 0: movement stick, 1: aiming and firing stick
  std::vector<platform::Slider*> teamSize;    // one per team, in team order
  std::vector<platform::Text*> teamScore;     // one per team, in team order
  std::vector<platform::Text*> killCounter;   // 0: kills by the local player, 1: its deaths
  const platform::Template* aimIndicator = nullptr;  // may be absent
  platform::Text* deathText = nullptr;
  platform::Text* spawnDelayText = nullptr;
  platform::Text* gameOverText = nullptr;
  platform::Window* gameOverMenu = nullptr;
  // Content names the clips by their registered names; resolved when the HUD awakes.
  const platform::AudioClip* playerWin = nullptr;
  const platform::AudioClip* playerLose = nullptr;
  // All of these may be absent (a HUD without them simply shows less).
  platform::Text* killFeed = nullptr;        // the last few kills, newest at the bottom
  platform::Text* messageText = nullptr;     // captures, flags, the host leaving
  platform::Window* scoreboard = nullptr;
  platform::Text* scoreboardText = nullptr;
  platform::Window* leaveDialog = nullptr;   // "Leave the match?" with yes and no
  platform::Object* controlsHelp = nullptr;  // how to drive and fire, until the player has
  platform::Text* resultText = nullptr;      // on the final menu: who won and how the player did

  template <class B>
  static void Describe(B& t) {
    t.Field("controls", &UIGame::controls)
        .Field("teamSize", &UIGame::teamSize)
        .Field("teamScore", &UIGame::teamScore)
        .Field("killCounter", &UIGame::killCounter)
        .Field("aimIndicator", &UIGame::aimIndicator)
        .Field("deathText", &UIGame::deathText)
        .Field("spawnDelayText", &UIGame::spawnDelayText)
        .Field("gameOverText", &UIGame::gameOverText)
        .Field("gameOverMenu", &UIGame::gameOverMenu)
        .Field("playerWin", &UIGame::playerWinName_)
        .Field("playerLose", &UIGame::playerLoseName_)
        .Field("killFeed", &UIGame::killFeed)
        .Field("messageText", &UIGame::messageText)
        .Field("scoreboard", &UIGame::scoreboard)
        .Field("scoreboardText", &UIGame::scoreboardText)
        .Field("leaveDialog", &UIGame::leaveDialog)
        .Field("controlsHelp", &UIGame::controlsHelp)
        .Field("resultText", &UIGame::resultText);
    // Button bindings of the game-over menu, the scoreboard and the leave question.
    t.Message("Restart", &UIGame::Restart).Message("Disconnect", &UIGame::Disconnect).Message("Quit", &UIGame::Quit);
    t.Message("ToggleScores", &UIGame::ToggleScoreboard)
        .Message("AskLeave", &UIGame::AskLeave)
        .Message("LeaveYes", &UIGame::Leave)
        .Message("LeaveNo", &UIGame::CancelLeave);
  }

  // The slider of team `index` shows the match object's `size` entry; `op` is ignored.
  // Indexes without a slider or an entry (a cleared list) are skipped.
  void OnTeamSizeChanged(platform::SyncListOp op, int index);
  // The score text of team `index` shows the match object's `score` entry, then plays its
  // "Animation"; `op` is ignored. Indexes without a text or an entry are skipped.
  void OnTeamScoreChanged(platform::SyncListOp op, int index);
  // Adds 1 to kill counter `index` (0 kills, 1 deaths): its text read as a 32-bit integer
  // (unreadable text counts as 0), written back in decimal, then its "Animation" played.
  void BumpKillCounter(int index);

  // Activates (true) or deactivates every stick.
  void ToggleControls(bool state);
  // Hides the sticks and shows "KILLED BY" and `playerName` in `team`'s colour.
  void SetDeathText(const std::string& playerName, const Team& team);
  // Shows the seconds left, rounded up to a whole number (2.01 shows "3").
  void SetSpawnDelay(float time);
  // A capture: the carrier's name and its team in the team's colour, on the message line
  // for kCaptureSeconds on every device (above the flag messages that follow it).
  void ShowCapture(const std::string& playerName, const Team& team);
  static constexpr double kCaptureSeconds = 4.0;
  static constexpr int kCapturePriority = 2;  // over a flag's (1), under the host leaving (3)
  // Shows the sticks again and empties the death and countdown texts.
  void DisableDeath();
  // Hides the sticks, stops the music, plays the win sound when `team` is named "RED" (the
  // lose sound otherwise) and shows the winner and the gold received.
  void SetGameOverText(const Team& team, int reward);
  // Replaces the game-over message by the game-over menu.
  void ShowGameOver();
  // Each creates a new object "WinSound" / "LoseSound" that plays the clip once, without
  // position; it stays until the scene is unloaded.
  void playWin();
  void playLose();

  // Back to the main menu; a match starts there again half a second after it loaded.
  void Restart();
  // Stops the host or client, then back to the main menu.
  void Disconnect();
  // Asks the program to end (Application::Quit, which the desktop window honours) and goes
  // back to the main menu, leaving networking as it is, for runs that do not end.
  void Quit();

  // --- knowing what is going on
  static constexpr double kKillFeedSeconds = 6.0;  // a kill stays in the feed this long
  static constexpr size_t kKillFeedLines = 4;
  // A line "killer  >  victim" in their team colours; "victim was destroyed" without a killer.
  void AddKill(const std::string& killer, const Team* killerTeam, const std::string& victim, const Team& victimTeam);
  // Shows `text` for `seconds`; a message of lower `priority` waits out a higher one still shown.
  void ShowMessage(std::string_view text, double seconds, int priority = 0);
  // A cleared text to compose a message in before ShowMessage; it keeps its room from one
  // message to the next, so messages shown during play allocate nothing.
  std::string& ComposeMessage() {
    compose_.clear();
    return compose_;
  }
  const std::string& message() const;
  // The scoreboard's lines: per team its score (and captures in CTF), then its tanks with
  // kills and deaths, the best first; the local player's line is marked.
  std::string ScoreboardText() const;
  void ToggleScoreboard();
  // The local player drove or fired: the controls help goes once both happened, for good.
  void NoteDriven();
  void NoteFired();
  bool controlsHelpShown() const;

  // --- leaving
  // Escape, or the menu button: asks "Leave the match?" (again: the question goes away).
  void AskLeave();
  void CancelLeave();
  // Yes: a host ends the match for everyone (its clients are told why), a client leaves it;
  // then back to the main menu.
  void Leave();

  void Awake() override;
  // Starts the routine that waits for the local tank (see WaitForLocalPlayer).
  void Start() override;
  // Keys (Tab, Escape), the kill feed's and messages' expiry, the scoreboard's refresh.
  void Update() override;

 private:
  // Once the match object has a local player: puts a copy of aimIndicator 3 units ahead of
  // the local tank's firing point (its child "ShotPos"), then starts the battle music.
  platform::Routine WaitForLocalPlayer();
  void PlayOnce(std::string name, const platform::AudioClip* clip);
  static void PlayChange(platform::Text& text);

  void RefreshKillFeed();
  // The final menu's lines: the winner, whether the local player's team won, its tallies.
  std::string ResultText(const Team& winner, int reward) const;
  platform::Routine LeaveSoon();
  void LearnedControls();

  std::string playerWinName_;
  std::string playerLoseName_;
  // The kill feed: kKillFeedLines slots whose texts keep their room, the first feedCount_ of
  // them shown, oldest first; a line that leaves is rotated to the back for reuse.
  struct FeedLine {
    std::string text;
    double until = 0.0;
  };
  std::vector<FeedLine> feed_;
  size_t feedCount_ = 0;
  std::string feedText_;  // the feed's lines joined, built in place
  std::string compose_;
  void DropOldestKill();
  double messageUntil_ = 0.0;
  int messagePriority_ = 0;
  double nextScoreboardRefresh_ = 0.0;
  bool driven_ = false;
  bool fired_ = false;
  bool leaving_ = false;
};

}  // namespace tanks
