// Animation: plays named animation states of a widget or object (a score text that pulses
// when it changes). The model keeps which state played last, when, and how often; the desktop
// client turns that into motion. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"

namespace platform {

class Animation : public Component {
 public:
  static constexpr std::string_view kTypeName = "Animation";

  // The states it knows; empty accepts any name.
  std::vector<std::string> states;

  template <class B>
  static void Describe(B& t) {
    t.Field("states", &Animation::states);
  }

  // Starts `stateName` from its beginning. Returns false and does nothing while the component
  // is not active and enabled; an unknown state also logs a warning.
  bool Play(std::string_view stateName);

  int32_t playCount() const { return playCount_; }
  const std::string& lastState() const { return lastState_; }  // "" before the first play
  double lastPlayTime() const { return lastPlayTime_; }        // game clock, seconds

 private:
  int32_t playCount_ = 0;
  std::string lastState_;
  double lastPlayTime_ = 0.0;
};

}  // namespace platform
