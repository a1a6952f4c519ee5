/*
 * Edits a widget's UTF-8 text from typed input, backspace and code, and reports each real change
 * through onValueChanged. Focus is kept by the world's PointerRouter, which is asked every time
 * rather than mirrored here. The click that starts an edit sets allSelected_, and the next Insert
 * or Backspace uses it up by replacing or clearing the whole text.
 */
#include "platform/ui/input_field.h"

#include <utility>

#include "platform/ui/pointer_router.h"

namespace platform {

namespace {

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    // Continuation bytes (10xxxxxx) are skipped, so the two bytes C3 A9 count as one character.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Length in bytes of the UTF-8 sequence that starts with `lead`; 0 for a stray byte.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

void InputField::Insert(std::string_view typed) {
  if (!interactable) return;
  // Kept so that retyping the same text over a selection raises nothing.
  const std::string before = text;
  if (allSelected_ && !typed.empty()) text.clear();
  allSelected_ = false;
  size_t count = CodePoints(text);
  size_t i = 0;
  while (i < typed.size()) {
    const auto lead = static_cast<unsigned char>(typed[i]);
    const size_t len = SequenceLength(lead);
    if (len == 0 || i + len > typed.size()) break;  // malformed: keep what came before
    bool whole = true;
    for (size_t k = 1; k < len; ++k) whole = whole && (static_cast<unsigned char>(typed[i + k]) & 0xC0) == 0x80;
    if (!whole) break;
    const bool control = len == 1 && (lead < 0x20 || lead == 0x7F);
    if (!control) {
      // A limit of 0 or less means none; with room for two, "abc" adds "ab".
      if (characterLimit > 0 && count >= static_cast<size_t>(characterLimit)) break;
      text.append(typed.substr(i, len));
      ++count;
    }
    i += len;
  }
  if (text != before) onValueChanged.Raise(text);
}

void InputField::Backspace() {
  if (!interactable || text.empty()) return;
  if (std::exchange(allSelected_, false)) {
    text.clear();
    onValueChanged.Raise(text);
    return;
  }
  // Steps back to the lead byte: for 61 C3 A9, cut goes from 2 to 1 and "a" remains.
  size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.erase(cut);
  onValueChanged.Raise(text);
}

void InputField::Submit() {
  allSelected_ = false;
  PointerRouter* router = world().Instance<PointerRouter>();
  if (router && router->focusedInput() == this) {
    router->Focus(nullptr);  // which ends the edit
  } else {
    onEndEdit.Raise(text);
  }
}

void InputField::SetText(std::string value) {
  allSelected_ = false;
  if (value == text) return;
  text = std::move(value);
  onValueChanged.Raise(text);
}

bool InputField::isFocused() const {
  const PointerRouter* router = world().Instance<PointerRouter>();
  return router && router->focusedInput() == this;
}

void InputField::OnPointerClick(const PointerData&) {
  if (!interactable) return;
  // The click that starts an edit selects the text, so a new name is simply typed over it.
  if (!isFocused()) SelectAll();
  PointerRouter::Of(world()).Focus(this);
}

void InputField::OnDisable() {
  allSelected_ = false;
  PointerRouter* router = world().Instance<PointerRouter>();
  if (router && router->focusedInput() == this) router->Focus(nullptr);
}

}  // namespace platform
