#include "ui/ui_restart_button.h"

#include <string>

#include "ui/play_button_target.h"

namespace tanks {

using namespace platform;

UIRestartButton* UIRestartButton::Create(World& world) {
  Object* carrier = world.CreateObject(std::string(kObjectName));
  carrier->MarkSurviveSceneLoads();
  return carrier->AddComponent<UIRestartButton>();
}

void UIRestartButton::Awake() {
  sceneLoaded_ = world().sceneLoaded().Add([this](int) { Invoke("EnterPlay", kPlayDelay); });
}

void UIRestartButton::OnDestroy() { Unsubscribe(); }

void UIRestartButton::Unsubscribe() {
  if (sceneLoaded_ != 0) world().sceneLoaded().Remove(sceneLoaded_);
  sceneLoaded_ = 0;
}

void UIRestartButton::EnterPlay() {
  // Unsubscribed first: a Play that loads a scene at once must not schedule another press.
  Unsubscribe();
  if (PlayButtonTarget* menu = world().FindComponent<PlayButtonTarget>()) menu->Play();
  world().Destroy(&object());
}

}  // namespace tanks
