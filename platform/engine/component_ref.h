// ComponentRef<C>: a component named by its object's id, for work that completes later (a
// database read, an advertisement, a server's answer): get() finds it again, or gives null
// once its object is gone, so a late completion never touches a destroyed component.
// Holds no pointer to the component; the World must outlive the reference. Main thread only.
#pragma once

#include "platform/engine/object.h"
#include "platform/engine/world.h"

namespace platform {

template <class C>
class ComponentRef {
 public:
  ComponentRef() = default;
  explicit ComponentRef(C& component) : world_(&component.world()), id_(component.object().id()) {}

  // The component, if its object is still there.
  C* get() const {
    Object* o = world_ ? world_->Find(id_) : nullptr;
    return o ? o->template GetComponent<C>() : nullptr;
  }
  World* world() const { return world_; }

 private:
  World* world_ = nullptr;
  ObjectId id_;
};

}  // namespace platform
