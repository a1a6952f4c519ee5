// Toggle and ToggleGroup: the switch of the widget model (music on/off, a choice of modes) and
// the group that keeps at most one of its switches on. A click flips the switch; a switch in
// a group that turns on turns the group's other switches off, and the last one on cannot be
// turned off unless the group allows it. Only active switches take part in their group.
// Drawn as a switch, a check box or (in an opened drop-down list) a highlighted row; a label
// is an ordinary Text beside or below it. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine.h"
#include "platform/ui/click_handler.h"

namespace platform {

class ToggleGroup : public Component {
 public:
  static constexpr std::string_view kTypeName = "ToggleGroup";

  bool allowSwitchOff = false;

  template <class B>
  static void Describe(B& t) {
    t.Field("allowSwitchOff", &ToggleGroup::allowSwitchOff);
  }
};

enum class ToggleStyle : int32_t { Switch = 0, Check = 1, Row = 2 };

class Toggle : public Component, public ClickHandler {
 public:
  static constexpr std::string_view kTypeName = "Toggle";

  bool isOn = false;
  bool interactable = true;
  ToggleGroup* group = nullptr;  // may be empty
  ToggleStyle style = ToggleStyle::Switch;
  Color color{0.25f, 0.65f, 1.f, 1.f};  // the "on" colour
  Event<bool> onValueChanged;

  template <class B>
  static void Describe(B& t) {
    t.Field("isOn", &Toggle::isOn)
        .Field("interactable", &Toggle::interactable)
        .Field("group", &Toggle::group)
        .Field("style", &Toggle::style)
        .Field("color", &Toggle::color);
  }

  // Sets the state with the group's rules; raises onValueChanged on every switch that changed.
  // Setting the state it has does nothing.
  void SetIsOn(bool on);
  // A click: flips the switch when interactable, active and enabled.
  void OnPointerClick(const PointerData& data) override;
  bool IsInteractable() const override { return interactable; }
  // A switch that joins its group already on turns the others off.
  void OnEnable() override;
};

}  // namespace platform
