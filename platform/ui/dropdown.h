// Dropdown: a choice among text options. A click opens the option list below it (above it when
// there is no room below); a click on an option selects it and closes the list; a press
// anywhere outside the open list closes it (the pointer router does that, and the press goes
// no further).
//
// The open list is a child object "Dropdown List" carrying its own Canvas (drawn above
// everything else) and an Image backdrop; below it a template row "Item" (kept inactive) and
// then one row per option, "Item <i>: <text>", each a Toggle (row style, on for the chosen
// option) with its label Text. Code may switch rows off while the list is open (see
// DropDownController); the list is rebuilt at every opening. `onClick` is raised after each
// click has opened or closed the list. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"
#include "platform/ui/click_handler.h"

namespace platform {

class Dropdown : public Component, public ClickHandler {
 public:
  static constexpr std::string_view kTypeName = "Dropdown";
  static constexpr std::string_view kListName = "Dropdown List";
  static constexpr int32_t kListSortingOrder = 30000;

  std::vector<std::string> options;
  int32_t value = 0;              // index into `options`
  bool interactable = true;
  Color color{0.16f, 0.22f, 0.32f, 0.92f};
  float fontSize = 22.f;          // layout units, for the caption and the rows
  Event<int32_t> onValueChanged;
  Event<PointerData> onClick;

  template <class B>
  static void Describe(B& t) {
    t.Field("options", &Dropdown::options)
        .Field("value", &Dropdown::value)
        .Field("interactable", &Dropdown::interactable)
        .Field("color", &Dropdown::color)
        .Field("fontSize", &Dropdown::fontSize);
  }

  // The caption: the chosen option's text, or "" when `value` is out of range.
  std::string_view captionText() const;
  // Chooses option `index` (kept within the options); raises onValueChanged when it changed.
  void SetValue(int32_t index);
  void Show();
  void Hide();
  // The open list, or null while closed.
  Object* list() const;
  bool IsExpanded() const { return list() != nullptr; }

  void OnPointerClick(const PointerData& data) override;
  bool IsInteractable() const override { return interactable; }
  void OnDisable() override;

 private:
  void Select(int32_t index);
  ObjectId list_;
};

}  // namespace platform
