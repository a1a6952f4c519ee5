// The widget model: widgets, the camera and pointer data, as retained data with no drawing.
//   widgets   text.h (with text_markup.h), slider.h, image.h, button.h, toggle.h, dropdown.h,
//             input_field.h, window.h, scroll_area.h, grid_layout.h, animation.h
//   placing   canvas.h (reference-resolution layout), rect_transform.h (rectangles, pointer
//             data), screen_layout.h (where each widget lands on a view), camera.h
//   input     pointer_router.h (presses, drags, clicks), drag_handler.h, click_handler.h
//   program   application.h (the quit request the window honours)
// Ownership: every widget is a component owned by its Object; screen-space widgets keep their
// layout position in their object's world X/Y (see canvas.h). The desktop client draws the
// model each frame and delivers pointer events to it; tests and the headless build read and
// drive it directly. Threading: main thread only. Call order: RegisterUiModelComponents() at
// start-up, before content that names these types is loaded into a World.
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

#include "platform/ui/drag_handler.h"  // after the widgets it builds on
