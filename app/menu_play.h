// MenuPlay: the scripted player of --menu-play. It presses the menu's Play as a player would,
// lets the match run to its end, goes back to the menu as the final menu's buttons do, and
// then reports that the run is done. A Play that starts no match (refused, no battle left, or
// nothing within a while) fails the run, and so does a match lost before its end. Lives on an object that survives scene loads. Main thread only.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/engine.h"

namespace tanks {

class MenuPlay : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "MenuPlay";
  static constexpr double kStartLimit = 12.0;     // seconds for Play to leave the menu
  static constexpr double kAfterGameOver = 6.0;   // the game-over screen, then the final menu
  static constexpr double kSignInLimit = 15.0;    // real seconds for an account to sign in
  static constexpr double kLostGrace = 1.0;       // seconds back in the menu before a lost match fails the run

  template <class B>
  static void Describe(B&) {}

  bool finished() const { return state_ == State::Done || state_ == State::Failed; }
  bool failed() const { return state_ == State::Failed; }

  void Update() override;

 private:
  enum class State { Waiting, Starting, Playing, Back, Done, Failing, Failed };
  State state_ = State::Waiting;
  double since_ = 0.0;
  double lostSince_ = -1.0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point signInSince_{};
};

}  // namespace tanks
