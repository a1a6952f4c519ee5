// DropDownController: a drop-down whose chosen options are shown but cannot be selected (the
// menu lists every game mode but offers only the playable ones). It sits on the object of a
// Dropdown. Options are counted from 0 in `indexesToDisable` and from 1 in EnableOption.
// Each time a click opens the list, every row after the list's template row is made
// selectable exactly when its option is not in `indexesToDisable`; EnableOption changes the
// set and, while the list is open, the row at once. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"

namespace tanks {

class DropDownController : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "DropDownController";
  static constexpr std::string_view kOutOfRange = "Index out of range -> ignored!";

  std::vector<int32_t> indexesToDisable;  // option numbers from 0 that cannot be selected
  platform::Dropdown* _dropdown = nullptr;  // the drop-down of the same object, taken at creation

  template <class B>
  static void Describe(B& t) {
    t.Field("indexesToDisable", &DropDownController::indexesToDisable);
  }

  // The click handler: applies `indexesToDisable` to the opened list; without one, nothing.
  void OnPointerClick(const platform::PointerData& data);
  // Option `index` counted from 1; outside 1..number of options logs kOutOfRange and changes
  // nothing.
  void EnableOption(int32_t index, bool enable);
  // The first option whose text equals `label` exactly; an absent label logs kOutOfRange.
  void EnableOption(const std::string& label, bool enable);

  void Awake() override;
  void OnDestroy() override;

 private:
  // The rows of the open list in list order, inactive ones included; empty when closed.
  void OpenRows(std::vector<platform::Toggle*>& rows) const;
  platform::SubscriptionId click_ = 0;
};

}  // namespace tanks
