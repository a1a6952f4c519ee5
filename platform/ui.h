// The widget model: widgets, the camera and pointer data, as retained data with no drawing.
//
//   platform/ui/rect_transform.h  RectTransform, PointerData, ScreenToWorldPointInRectangle
//   platform/ui/camera.h          Camera: drawn-layer mask, field of view, screen rays
//   platform/ui/text.h            Text: a string with its colour markup kept as set
//   platform/ui/slider.h          Slider: value in a range
//   platform/ui/window.h          Window: a panel shown and hidden by its object's activation
//   platform/ui/button.h          Button: a press event, optionally bound by name in content
//   platform/ui/animation.h       Animation: named states played, counted and remembered
//   platform/ui/canvas.h          Canvas: overlay layout against a reference resolution, or world
//   platform/ui/image.h           Image: a filled rectangle, rounded rectangle, disc or ring
//   platform/ui/input_field.h     InputField: one-line text input focused by a click
//   platform/ui/scroll_area.h     ScrollArea: clips and scrolls its content
//   platform/ui/toggle.h          Toggle (a switch) and ToggleGroup (one switch on at a time)
//   platform/ui/dropdown.h        Dropdown: a choice among texts with an opening list
//   platform/ui/grid_layout.h     GridLayout: children placed in equal cells
//   platform/ui/text_markup.h     the colour markup split into runs
//   platform/ui/screen_layout.h   where each screen-space widget lands on a view, in order
//   platform/ui/pointer_router.h  PointerRouter: presses, drags and clicks to widgets
//   platform/ui/application.h     Application: the quit request the window honours
//
// Ownership: every widget is a component owned by its Object; screen-space widgets keep their
// screen position in their object's world X/Y (see rect_transform.h). The desktop client draws
// the model each frame and delivers pointer events to it; tests and the headless build read
// and drive it directly. Threading: main thread only. Call order: RegisterUiModelComponents()
// at start-up, before content that names these types is loaded into a World.
#pragma once

#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/camera.h"
#include "platform/ui/canvas.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/grid_layout.h"
#include "platform/ui/image.h"
#include "platform/ui/input_field.h"
#include "platform/ui/pointer_router.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/screen_layout.h"
#include "platform/ui/scroll_area.h"
#include "platform/ui/slider.h"
#include "platform/ui/text.h"
#include "platform/ui/text_markup.h"
#include "platform/ui/toggle.h"
#include "platform/ui/window.h"

namespace platform {

// Registers every widget type above for content data.
void RegisterUiModelComponents();

}  // namespace platform
