// InputField: a one-line text input of the widget model (a player name, a server address).
// A click focuses it through the pointer router; while focused, the window's typed text
// reaches it (WidgetDrawer::HandleEvent) and Enter ends the edit. Editing always happens at
// the end of the text. A click that focuses it, or Ctrl+A, selects the whole text: typing
// then replaces it and Backspace clears it, as text boxes do. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/engine.h"
#include "platform/ui/click_handler.h"

namespace platform {

class InputField : public Component, public ClickHandler {
 public:
  static constexpr std::string_view kTypeName = "InputField";

  std::string text;
  std::string placeholder;        // shown dimmed while the text is empty
  int32_t characterLimit = 0;     // most characters (code points) kept; 0: no limit
  bool interactable = true;
  Event<std::string> onValueChanged;
  Event<std::string> onEndEdit;   // Enter, or the focus moved away

  template <class B>
  static void Describe(B& t) {
    t.Field("text", &InputField::text)
        .Field("placeholder", &InputField::placeholder)
        .Field("characterLimit", &InputField::characterLimit)
        .Field("interactable", &InputField::interactable);
  }

  // Appends typed UTF-8 text (replacing a selected text); control characters are dropped
  // and the limit is kept.
  void Insert(std::string_view typed);
  // Removes the last character (a whole UTF-8 sequence), or the whole selected text.
  void Backspace();
  // Selects the whole text (nothing to select in an empty field).
  void SelectAll() { allSelected_ = !text.empty(); }
  bool allSelected() const { return allSelected_; }
  // Ends the edit: raises onEndEdit and gives up the focus.
  void Submit();
  // Replaces the text (from code); raises onValueChanged when it changed.
  void SetText(std::string value);
  bool isFocused() const;

  void OnPointerClick(const PointerData& data) override;
  bool IsInteractable() const override { return interactable; }
  void OnDisable() override;

 private:
  bool allSelected_ = false;
};

}  // namespace platform
