// Button: a pressable widget. A press raises `onClick` and, when content binds it, delivers
// the named notification `message` to the object `target` (and below), so a menu in scene
// data can call a handler that a component registered by name (TypeBuilder::Message).
// Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/engine.h"
#include "platform/ui/click_handler.h"

namespace platform {

class Button : public Component, public ClickHandler {
 public:
  static constexpr std::string_view kTypeName = "Button";

  bool interactable = true;
  Color color{0.16f, 0.22f, 0.32f, 0.92f};  // face colour; drawn lighter hovered, darker pressed
  Object* target = nullptr;  // may be empty
  std::string message;       // handler name on `target`; empty: no binding
  Event<> onClick;

  template <class B>
  static void Describe(B& t) {
    t.Field("interactable", &Button::interactable)
        .Field("color", &Button::color)
        .Field("target", &Button::target)
        .Field("message", &Button::message);
  }

  // A press: does nothing unless the button is interactable, active and enabled.
  void Click();
  void OnPointerClick(const PointerData& data) override;
  bool IsInteractable() const override { return interactable; }
};

}  // namespace platform
