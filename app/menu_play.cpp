#include "app/menu_play.h"

#include "match/game_manager.h"
#include "platform/database.h"
#include "ui/play_button_target.h"
#include "ui/ui_main.h"

namespace tanks {

using namespace platform;

namespace {
bool Shown(const Window* window) { return window && window->object().activeInHierarchy(); }
}  // namespace

void MenuPlay::Update() {
  World& w = world();
  switch (state_) {
    case State::Waiting:
      // A player looks at the menu before pressing Play: by then the account's balances are
      // read (and created for a new one). An unpaced run lets the database catch up instead.
      if (auto* db = w.Instance<Database>()) db->WaitIdle();
      // An account server answers the sign-in over the network, in real time however fast
      // an unpaced run steps: Play spends nothing before an account is signed in.
      if (const UIMain* main = w.FindComponent<UIMain>(); main && !main->signedInUser) {
        if (signInSince_ == Clock::time_point{}) signInSince_ = Clock::now();
        if (Clock::now() - signInSince_ < std::chrono::duration<double>(kSignInLimit)) break;
        LogError("MenuPlay: no account signed in within " + std::to_string(static_cast<int>(kSignInLimit)) +
                 " s, so Play cannot spend a battle.");
        state_ = State::Failed;
        break;
      }
      if (auto* menu = w.FindComponent<PlayButtonTarget>(); menu && w.frameCount() >= 6) {
        LogInfo("MenuPlay: pressing Play.");
        menu->Play();
        state_ = State::Starting;
        since_ = w.time();
      }
      break;
    case State::Starting:
      if (auto* db = w.Instance<Database>()) db->WaitIdle();  // the battle count is being read
      if (GameManager::GetInstance(w)) {
        state_ = State::Playing;
      } else if (const UIMain* menu = w.FindComponent<UIMain>(); menu && Shown(menu->OutDialog)) {
        LogError("MenuPlay: no battle is left on this account, so Play starts no match.");
        state_ = State::Failing;
      } else if (menu && Shown(menu->connectionErrorWindow)) {
        LogError("MenuPlay: the match could not be started (see above).");
        state_ = State::Failing;
      } else if (w.time() - since_ > kStartLimit) {
        LogError("MenuPlay: Play started no match.");
        state_ = State::Failed;
      }
      break;
    case State::Playing:
      if (const GameManager* gm = GameManager::GetInstance(w); gm && gm->gameOverShown()) {
        if (since_ < 0.0) since_ = w.time();
        if (w.time() - since_ >= kAfterGameOver) {
          LogInfo("MenuPlay: the match is over; back to the menu.");
          w.LoadScene(0);
          state_ = State::Back;
          since_ = w.time();
        }
      } else if (!gm && w.FindComponent<UIMain>()) {
        // Back in the menu before the match ended: its host went and nobody took over. A
        // moment's grace lets a device that is rejoining a new host get there.
        if (lostSince_ < 0.0) lostSince_ = w.time();
        if (w.time() - lostSince_ >= kLostGrace) {
          LogError("MenuPlay: the match was lost before its end (see above); back in the menu.");
          state_ = State::Failed;
        }
      } else {
        since_ = -1.0;
        lostSince_ = -1.0;
      }
      break;
    case State::Failing:
      // The menu gives the battle back by a read and then a write: let both land first.
      if (auto* db = w.Instance<Database>()) db->WaitIdle();
      state_ = State::Failed;
      break;
    case State::Back:
      if (w.time() - since_ >= 0.5) state_ = State::Done;  // the menu has read the balances again
      break;
    case State::Done:
    case State::Failed:
      break;
  }
}

}  // namespace tanks
