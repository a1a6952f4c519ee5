/*
 * Hands the widget component types to the engine's RegisterComponent one after another in a single
 * call; a type left off this list is not registered by it.
 */
#include "platform/ui.h"

namespace platform {

void RegisterUiModelComponents() {
  RegisterComponent<RectTransform>();
  RegisterComponent<Camera>();
  RegisterComponent<Text>();
  RegisterComponent<Slider>();
  RegisterComponent<Window>();
  RegisterComponent<Button>();
  RegisterComponent<Animation>();
  RegisterComponent<Canvas>();
  RegisterComponent<Image>();
  RegisterComponent<InputField>();
  RegisterComponent<ScrollArea>();
  RegisterComponent<ToggleGroup>();
  RegisterComponent<Toggle>();
  RegisterComponent<Dropdown>();
  RegisterComponent<GridLayout>();
}

}  // namespace platform
