/*
 * Blocks chosen options of a drop-down by clearing the interactable flag of their rows. Awake
 * subscribes to the drop-down's click and OnDestroy unsubscribes; each click applies
 * indexesToDisable to the rows that OpenRows finds. EnableOption edits that list as well as any
 * open row, so the choice still holds the next time the list opens.
 */
#include "ui/drop_down_controller.h"

#include <algorithm>

namespace tanks {

using namespace platform;

void DropDownController::Awake() {
  _dropdown = object().GetComponent<Dropdown>();
  if (!_dropdown) {
    LogWarning("DropDownController on '" + object().name() + "' has no Dropdown beside it.");
    return;
  }
  click_ = _dropdown->onClick.Add([this](PointerData data) { OnPointerClick(data); });
}

void DropDownController::OnDestroy() {
  // The drop-down may be gone before this component within the same object's destruction.
  if (_dropdown && click_ != 0 && !_dropdown->object().destroyed()) _dropdown->onClick.Remove(click_);
  click_ = 0;
}

void DropDownController::OpenRows(std::vector<Toggle*>& rows) const {
  rows.clear();
  if (!_dropdown) return;
  // The open list: the canvas the drop-down created below itself.
  for (Object* child : _dropdown->object().children()) {
    // A destroyed list can still be among the children, and its rows must not be taken for the
    // open ones.
    if (child->destroyed() || !child->GetComponent<Canvas>()) continue;
    child->GetComponentsInChildren(rows, /*includeInactive=*/true);
    return;
  }
}

void DropDownController::OnPointerClick(const PointerData&) {
  std::vector<Toggle*> rows;
  OpenRows(rows);
  // Row 0 is the list's template; row i shows option i - 1.
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto option = static_cast<int32_t>(i - 1);
    rows[i]->interactable =
        std::find(indexesToDisable.begin(), indexesToDisable.end(), option) == indexesToDisable.end();
  }
}

void DropDownController::EnableOption(int32_t index, bool enable) {
  const size_t count = _dropdown ? _dropdown->options.size() : 0;
  if (index < 1 || static_cast<size_t>(index) > count) {
    LogWarning(kOutOfRange);
    return;
  }
  // Index 3 is option 2 in indexesToDisable but rows[3] in the open list, where the template takes
  // row 0.
  const int32_t option = index - 1;
  auto it = std::find(indexesToDisable.begin(), indexesToDisable.end(), option);
  if (enable && it != indexesToDisable.end()) indexesToDisable.erase(it);
  if (!enable && it == indexesToDisable.end()) indexesToDisable.push_back(option);
  std::vector<Toggle*> rows;
  OpenRows(rows);
  if (static_cast<size_t>(index) < rows.size()) rows[static_cast<size_t>(index)]->interactable = enable;
}

void DropDownController::EnableOption(const std::string& label, bool enable) {
  // Position 0 fails the range check in the other overload, so a missing label or drop-down ends
  // in its warning. A match on the first option gives 1.
  int32_t position = 0;
  if (_dropdown) {
    const auto& options = _dropdown->options;
    const auto it = std::find(options.begin(), options.end(), label);
    if (it != options.end()) position = static_cast<int32_t>(it - options.begin()) + 1;
  }
  EnableOption(position, enable);
}

}  // namespace tanks
