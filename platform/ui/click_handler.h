// ClickHandler: what a widget implements to be pressed like a button (buttons, switches,
// drop-downs, text inputs). The pointer router calls OnPointerClick when a pointer that went
// down on the widget comes up over it again; a press that slides off and is released
// elsewhere clicks nothing. Main thread only.
#pragma once

#include "platform/ui/rect_transform.h"

namespace platform {

class ClickHandler {
 public:
  virtual ~ClickHandler() = default;
  virtual void OnPointerClick(const PointerData& data) = 0;
  // Whether a press would do anything now (drawn dimmed and not pressed when false).
  virtual bool IsInteractable() const { return true; }
};

}  // namespace platform
