// UIRestartButton: carries a restart across the reload of the main menu. The HUD creates it
// on an object named "RestartNow" that survives scene loads, then loads the menu; half a
// second after a scene has loaded, EnterPlay presses Play on the menu found there (any
// PlayButtonTarget) and removes the carrier. Without a menu in that scene it only removes
// itself. Main thread only.
#pragma once

#include <string_view>

#include "platform/engine.h"

namespace tanks {

class UIRestartButton : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "UIRestartButton";
  static constexpr double kPlayDelay = 0.5;  // seconds of game time after the load

  template <class B>
  static void Describe(B& t) {
    t.Message("EnterPlay", &UIRestartButton::EnterPlay);
  }

  // The name of the object Restart creates for it.
  static constexpr std::string_view kObjectName = "RestartNow";
  // Creates the carrier object, marked to survive scene loads, in `world`.
  static UIRestartButton* Create(platform::World& world);

  void EnterPlay();

  void Awake() override;
  void OnDestroy() override;

 private:
  void Unsubscribe();
  platform::SubscriptionId sceneLoaded_ = 0;
};

}  // namespace tanks
