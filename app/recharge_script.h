// RechargeScript: the scripted player of --recharge and --recharge-claim. Once the battle
// recharge timer of the menu knows its state it prints it ("Recharge: 00:29:59 left.",
// "Recharge: ready to claim.", or that the world clock cannot be reached); with a claim it
// presses the recharge screen's claim and prints the battle count the player database and the
// menu then show. Lives on an object that survives scene loads. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/engine.h"

namespace tanks {

class RechargeScript : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "RechargeScript";
  static constexpr double kLimitSeconds = 90.0;  // real seconds for the timer to become ready

  template <class B>
  static void Describe(B&) {}

  bool claim = false;

  bool finished() const { return state_ == State::Done || state_ == State::Failed; }
  // 0 when the run did what was asked; 2 when nothing could be claimed or shown.
  int exitCode() const { return state_ == State::Failed ? 2 : 0; }

  void Start() override;

 private:
  enum class State { Waiting, Claimed, Done, Failed };
  platform::Routine Run();
  void Finish(State state, const std::string& line);
  State state_ = State::Waiting;
};

}  // namespace tanks
