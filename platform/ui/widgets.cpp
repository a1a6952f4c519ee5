// The small widgets whose behaviour needs more than their header: Slider, Button, Animation.
#include <algorithm>

#include "platform/ui/animation.h"
#include "platform/ui/button.h"
#include "platform/ui/slider.h"

namespace platform {

void Slider::SetValue(float v) {
  const float lo = std::min(minValue, maxValue);
  const float hi = std::max(minValue, maxValue);
  value = std::clamp(v, lo, hi);
}

float Slider::normalizedValue() const {
  if (maxValue == minValue) return 0.f;
  return std::clamp((value - minValue) / (maxValue - minValue), 0.f, 1.f);
}

void Button::Click() {
  if (!interactable || !IsActiveAndEnabled()) return;
  onClick.Raise();
  if (target && !message.empty()) target->Notify(message);
}

bool Animation::Play(std::string_view stateName) {
  if (!IsActiveAndEnabled()) return false;
  if (!states.empty() && std::find(states.begin(), states.end(), stateName) == states.end()) {
    LogWarning("Animation on '" + object().name() + "': no state named '" + std::string(stateName) +
               "'.");
    return false;
  }
  ++playCount_;
  lastState_ = std::string(stateName);
  lastPlayTime_ = world().time();
  return true;
}

}  // namespace platform
