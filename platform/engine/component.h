// Component: a piece of behaviour attached to an Object.
//
// Hooks, in the order the engine calls them (see World for where they sit in a frame):
//   Awake        once, when the object is first active in the scene (or at creation if so)
//   OnEnable     each time the component becomes active and enabled
//   Start        once, at the start of the first frame after it became active and enabled
//   FixedUpdate  every physics step (0.02 s of game time) while active and enabled
//   Update       every frame while active and enabled
//   LateUpdate   every frame, after every Update and the routines
//   OnDisable    each time it stops being active and enabled (also before destruction)
//   OnDestroy    once, when its object is destroyed, if it was ever awake
//   OnTriggerEnter  when a body enters a trigger of this object, or this body enters one
//   OnApplicationPause  when the application goes to the background (true) or comes back
//                   (false), on every active and enabled component (World::SetApplicationPaused)
// Per-frame hooks are only called on types that override them (the override must be
// public). A component created or enabled during a frame gets Start and its per-frame hooks
// from the next frame on. Within one hook phase components run in the order they were
// enabled. Components are owned by their Object; never delete one yourself.
#pragma once

#include <string_view>
#include <vector>

#include "platform/engine/component_type.h"
#include "platform/engine/routine.h"

namespace platform {

class Object;
class World;

class Component {
 public:
  Component() = default;
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  Object& object() const { return *object_; }
  World& world() const;
  const ComponentType& type() const { return *type_; }

  bool enabled() const { return enabled_; }
  // Turning a component on or off runs OnEnable/OnDisable when its object is active.
  void SetEnabled(bool enabled);
  bool IsActiveAndEnabled() const;
  bool started() const { return started_; }

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void FixedUpdate() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnTriggerEnter(Object& other) {}
  virtual void OnApplicationPause(bool paused) {}

  // Starts a routine owned by this component. On an inactive object it logs an error and
  // returns an empty handle (the routine is dropped).
  RoutineHandle StartRoutine(Routine routine);
  void StopRoutine(RoutineHandle handle);
  void StopAllRoutines();

  // Calls the handler registered under `method` (TypeBuilder::Message) after `delay` seconds
  // of game time. Unlike routines, pending calls survive deactivation; they end with the
  // component or CancelInvoke. Unknown names log an error.
  void Invoke(std::string_view method, double delay);
  void CancelInvoke(std::string_view method);
  void CancelInvoke();  // all pending calls of this component
  bool IsInvoking(std::string_view method) const;

 private:
  friend class Object;
  friend class World;
  friend class RoutineScheduler;

  Object* object_ = nullptr;
  const ComponentType* type_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool live_ = false;        // between OnEnable and OnDisable
  bool destroyed_ = false;
  int pendingStartSlot_ = -1;
  int hookSlot_[3] = {-1, -1, -1};
  std::vector<uint32_t> routineSlots_;  // slots of this component's routines and delayed calls
};

}  // namespace platform
