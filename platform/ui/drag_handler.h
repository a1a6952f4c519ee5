// DragHandler: what a widget implements to receive drags from the pointer router (a touch
// stick). A component derives from it next to Component; the router finds it on the widget
// under a press. Main thread only.
//
// Call order for one pointer: OnBeginDrag then OnDrag with the press, OnDrag for every move
// of that pointer (wherever it goes: the drag stays with the widget), OnEndDrag when it goes
// up. A widget that is no longer active gets nothing more from that drag.
#pragma once

#include "platform/ui/rect_transform.h"

namespace platform {

class DragHandler {
 public:
  virtual ~DragHandler() = default;
  virtual void OnBeginDrag(const PointerData& data) = 0;
  virtual void OnDrag(const PointerData& data) = 0;
  // `data` is null when code ends the drag rather than a pointer.
  virtual void OnEndDrag(const PointerData* data) = 0;
  // Whether presses reach it now; false lets them through as if it were not there.
  virtual bool TakesDrags() const { return true; }
};

}  // namespace platform
