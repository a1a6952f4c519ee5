/*
 * Changes a switch's state and enforces the one-on rule across its group. Clicks go through
 * SetIsOn, while OnEnable settles the group directly; both look up the other members by searching
 * the World each time, so no member list has to be kept up to date.
 */
#include "platform/ui/toggle.h"

#include <vector>

namespace platform {

namespace {

// The active switches of `group` other than `self`.
void OthersInGroup(const Toggle& self, std::vector<Toggle*>& out) {
  std::vector<Toggle*> all;
  self.world().FindComponents(all);
  out.clear();
  for (Toggle* t : all) {
    if (t != &self && t->group == self.group && t->IsActiveAndEnabled()) out.push_back(t);
  }
}

}  // namespace

void Toggle::SetIsOn(bool on) {
  if (on == isOn) return;
  std::vector<Toggle*> others;
  if (group && group->IsActiveAndEnabled() && IsActiveAndEnabled()) {
    OthersInGroup(*this, others);
    if (!on && !group->allowSwitchOff) {
      bool anotherOn = false;
      for (Toggle* t : others) anotherOn = anotherOn || t->isOn;
      if (!anotherOn) return;  // the group keeps one switch on
    }
  }
  // Stored before the others are switched off, so their listeners already see this switch on; its
  // own event comes last.
  isOn = on;
  if (on) {
    for (Toggle* t : others) {
      if (!t->isOn) continue;
      t->isOn = false;
      t->onValueChanged.Raise(false);
    }
  }
  onValueChanged.Raise(isOn);
}

void Toggle::OnPointerClick(const PointerData&) {
  if (interactable && IsActiveAndEnabled()) SetIsOn(!isOn);
}

void Toggle::OnEnable() {
  if (!isOn || !group) return;
  std::vector<Toggle*> others;
  OthersInGroup(*this, others);
  for (Toggle* t : others) {
    if (!t->isOn) continue;
    t->isOn = false;
    t->onValueChanged.Raise(false);
  }
}

}  // namespace platform
