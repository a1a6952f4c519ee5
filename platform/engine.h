// The game engine: objects with components, the frame loop and its clocks, timed routines,
// templates and scenes, events, random numbers and world math. Include this one header.
#pragma once

#include "platform/engine/asset_id.h"
#include "platform/engine/component.h"
#include "platform/engine/component_ref.h"
#include "platform/engine/component_type.h"
#include "platform/engine/content.h"
#include "platform/engine/event.h"
#include "platform/engine/main_thread_queue.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"
#include "platform/engine/random.h"
#include "platform/engine/routine.h"
#include "platform/engine/world.h"
#include "platform/log.h"
