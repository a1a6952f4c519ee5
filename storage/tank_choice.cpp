/*
 * Keeps one selection entry in step with its group and with the stored preference. Awake shows the
 * select button, and Start compares the decrypted preference with this entry's index. A match and
 * a player's choice both end in IsSelected(true), which frees the others, updates this entry and
 * writes the preference.
 */
#include "storage/tank_choice.h"

#include <string>
#include <vector>

#include "platform/preferences.h"
#include "storage/encryptor.h"
#include "storage/prefs_keys.h"

namespace tanks {

using namespace platform;

namespace {

Toggle* SwitchOf(const Button* button) { return button ? button->object().GetComponent<Toggle>() : nullptr; }

}  // namespace

void TankChoice::Awake() {
  if (selectButton) selectButton->object().SetActive(true);
}

void TankChoice::Start() {
  const auto* prefs = world().Instance<PreferenceStore>();
  if (!prefs) return;
  const auto stored = Encryptor::Decrypt(world(), prefs->GetString(PrefsKeys::activeTank));
  // Compared as text, so index 3 matches "3" but not "03"; a match also writes the preference
  // again.
  if (stored && *stored == std::to_string(value)) IsSelected(true);
}

void TankChoice::IsSelected(bool thisSelect) {
  if (!thisSelect) {
    if (selectButton) selectButton->object().SetActive(true);
    if (selected) selected->SetActive(false);
    return;
  }
  Toggle* toggle = SwitchOf(selectButton);
  if (toggle && toggle->group) {
    std::vector<TankChoice*> entries;
    toggle->group->object().GetComponentsInChildren(entries, /*includeInactive=*/true);
    // The false call returns before this loop, so the entries do not call each other in circles.
    for (TankChoice* other : entries) {
      if (other != this && other->selectButton) other->IsSelected(false);
    }
  }
  if (toggle) toggle->SetIsOn(true);
  if (selectButton) selectButton->object().SetActive(false);
  if (selected) selected->SetActive(true);
  auto* prefs = world().Instance<PreferenceStore>();
  if (!prefs) {
    LogWarning("TankChoice: no preference store; the choice is not kept.");
    return;
  }
  if (auto scrambled = Encryptor::Encrypt(world(), std::to_string(value))) {
    prefs->SetString(PrefsKeys::activeTank, *scrambled);
  }
}

}  // namespace tanks
