/*
 * Objects store local transforms and derive world poses by walking up through their parents on
 * request. Activation flows the other way: activeInHierarchy_ is cached, and
 * RefreshActiveInHierarchy pushes a change down the tree from SetActive or SetParent, waking or
 * stopping components on the way. Hooks can re-enter these methods, so loops go by index and state
 * is read again after a hook. Components marked destroyed can still sit in components_, so walks
 * over it check the flag.
 */
#include "platform/engine/object.h"

#include <algorithm>

#include "platform/engine/world.h"
#include "platform/log.h"

namespace platform {

Object::Object(World& world, ObjectId id, std::string name)
    : world_(&world), id_(id), name_(std::move(name)) {}

Object::~Object() = default;

void Object::SetActive(bool active) {
  if (activeSelf_ == active || destroyed_) return;
  activeSelf_ = active;
  RefreshActiveInHierarchy(parent_ ? parent_->activeInHierarchy_ : true);
}

void Object::RefreshActiveInHierarchy(bool parentActive) {
  const bool now = parentActive && activeSelf_;
  // Descendants depend on this object only through this flag, so an unchanged value ends the walk.
  // A child with activeSelf_ false under a newly activated parent stays inactive, and so does its
  // subtree.
  if (now == activeInHierarchy_) return;
  activeInHierarchy_ = now;
  // While the world is constructing, only the flags are updated and no hook runs.
  if (world_->constructing_ == 0) {
    // Index loops: hooks may add components or children while we walk.
    for (size_t i = 0; i < components_.size(); ++i) {
      Component& c = *components_[i];
      if (c.destroyed_) continue;
      if (now) {
        if (!c.awoken_) {
          c.awoken_ = true;
          c.Awake();
        }
        // Awake may have disabled the component or deactivated this object, so the current member
        // is tested here and not the earlier value in now.
        if (c.enabled_ && !c.live_ && activeInHierarchy_) world_->ComponentWentLive(c);
      } else {
        if (c.live_) world_->ComponentLeftLive(c);
        // Deactivation ends coroutines only; pending delayed calls stay scheduled.
        world_->routines().StopOwned(c, RoutineScheduler::Which::Routines);
      }
    }
  }
  for (size_t i = 0; i < children_.size(); ++i) {
    // Passes the member and not now, since a hook above may have changed it again.
    children_[i]->RefreshActiveInHierarchy(activeInHierarchy_);
  }
}

// Only the root's flag counts, so an object moved into another tree takes on that tree's answer.
bool Object::survivesSceneLoads() const {
  const Object* o = this;
  while (o->parent_) o = o->parent_;
  return o->survive_;
}

void Object::MarkSurviveSceneLoads() {
  Object* r = root();
  r->survive_ = true;
}

Object* Object::root() {
  Object* o = this;
  while (o->parent_) o = o->parent_;
  return o;
}

// Starts at the parent, so an object is not its own descendant; SetParent tests that case
// separately.
bool Object::IsDescendantOf(const Object* ancestor) const {
  for (const Object* o = parent_; o; o = o->parent_) {
    if (o == ancestor) return true;
  }
  return false;
}

void Object::SetParent(Object* parent, bool keepWorldPose) {
  if (parent == parent_ || destroyed_) return;
  // A cycle would make every walk up the parents, such as root() or position(), run forever.
  if (parent == this || (parent && parent->IsDescendantOf(this))) {
    LogError("Cannot make '" + name_ + "' a child of itself or of its own descendant.");
    return;
  }
  // The world pose is derived through the parent, so it has to be captured before the links
  // change.
  const Vec3 worldPos = position();
  const Quat worldRot = rotation();
  const Vec3 worldScale = lossyScale();

  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  } else {
    world_->SetRoot(*this, false);
  }
  parent_ = parent;
  if (parent_) {
    parent_->children_.push_back(this);
  } else {
    world_->SetRoot(*this, true);
  }

  if (keepWorldPose) {
    SetPosition(worldPos);
    SetRotation(worldRot);
    const Vec3 parentScale = parent_ ? parent_->lossyScale() : Vec3(1.f);
    // Component-wise division: a world scale of 1 under a parent scaled by 2 gives a local scale
    // of 0.5. Rotation is ignored, so this is approximate under rotated, unevenly scaled parents.
    localScale_ = worldScale / parentScale;
  }
  RefreshActiveInHierarchy(parent_ ? parent_->activeInHierarchy_ : true);
}

Object* Object::Find(std::string_view path) const {
  const Object* current = this;
  while (!path.empty() && path != ".") {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    // Empty and "." parts are skipped, so "Turret//ShotPos" finds the same child as
    // "Turret/ShotPos". Where siblings share a name, the first in child order wins.
    if (part.empty() || part == ".") continue;
    const Object* next = nullptr;
    for (const Object* child : current->children_) {
      if (child->name_ == part) {
        next = child;
        break;
      }
    }
    if (!next) return nullptr;
    current = next;
  }
  return const_cast<Object*>(current);
}

Vec3 Object::position() const {
  return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

Quat Object::rotation() const {
  return parent_ ? parent_->rotation() * localRotation_ : localRotation_;
}

void Object::SetPosition(const Vec3& worldPosition) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(worldPosition) : worldPosition;
}

void Object::SetRotation(const Quat& worldRotation) {
  localRotation_ =
      parent_ ? glm::normalize(glm::inverse(parent_->rotation()) * worldRotation) : worldRotation;
}

void Object::SetPositionAndRotation(const Vec3& p, const Quat& q) {
  SetPosition(p);
  SetRotation(q);
}

Vec3 Object::TransformPoint(const Vec3& local) const {
  // Scale, then rotate, then translate: with scale 2, no rotation and position (5,0,0), local
  // (1,0,0) becomes (7,0,0).
  const Vec3 inParent = localPosition_ + localRotation_ * (localScale_ * local);
  return parent_ ? parent_->TransformPoint(inParent) : inParent;
}

Vec3 Object::InverseTransformPoint(const Vec3& world) const {
  // Undoes TransformPoint in reverse, starting from the outermost ancestor and finishing with this
  // object's own scale.
  const Vec3 inParent = parent_ ? parent_->InverseTransformPoint(world) : world;
  const Vec3 unrotated = glm::inverse(localRotation_) * (inParent - localPosition_);
  // An axis with zero scale cannot be inverted; dividing by 1 keeps the result free of infinities.
  auto safe = [](float s) { return s == 0.f ? 1.f : s; };
  return unrotated / Vec3(safe(localScale_.x), safe(localScale_.y), safe(localScale_.z));
}

Vec3 Object::lossyScale() const {
  return parent_ ? parent_->lossyScale() * localScale_ : localScale_;
}

Component* Object::AddComponent(const ComponentType& type) {
  if (!type.create) {
    LogError("Component type '" + type.name + "' cannot be created from data.");
    return nullptr;
  }
  return Attach(type.create(), type);
}

Component* Object::Attach(std::unique_ptr<Component> component, const ComponentType& type) {
  Component* c = component.get();
  // The back pointers and ownership are in place before Awake runs, so the hook can already reach
  // its object and be found by GetComponent.
  c->object_ = this;
  c->type_ = &type;
  components_.push_back(std::move(component));
  if (activeInHierarchy_ && world_->constructing_ == 0 && !destroyed_) {
    c->awoken_ = true;
    c->Awake();
    if (c->enabled_ && !c->live_ && !c->destroyed_ && activeInHierarchy_) {
      world_->ComponentWentLive(*c);
    }
  }
  return c;
}

Component* Object::GetComponent(const ComponentType& type) const {
  for (const auto& c : components_) {
    if (!c->destroyed_ && type.isInstance(*c)) return c.get();
  }
  return nullptr;
}

void Object::Notify(std::string_view message) {
  const MessageId id = FindMessage(message);
  if (id != 0) NotifyRecursive(id);
}

void Object::NotifyRecursive(MessageId id) {
  // An inactive or destroyed object cuts off its whole subtree. The test is made on entry, so a
  // handler that deactivates the object does not stop its remaining components from being
  // notified.
  if (!activeInHierarchy_ || destroyed_) return;
  for (size_t i = 0; i < components_.size(); ++i) {
    Component& c = *components_[i];
    if (c.destroyed_) continue;
    if (const auto* handler = c.type_->Handler(id)) (*handler)(c);
  }
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->NotifyRecursive(id);
}

}  // namespace platform
