// Object: a named node of the scene with a transform, children and components.
//
// Objects are created and owned by their World (World::CreateObject, World::Instantiate) and
// destroyed with World::Destroy, which removes them (and their children) at once; their memory
// is released at the end of the frame, so a pointer held during the frame stays safe to
// compare but must not be used after Destroy. Across frames, refer to objects by ObjectId
// and World::Find. An object is active in the scene when it and all its ancestors are active.
//
// Transform: local position, rotation and scale relative to the parent; the world pose is
// derived on request. Setting a parent keeps the world pose by default.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace platform {

class World;
class Template;

// Index plus generation: stays unique after the object is gone. Zero means none.
struct ObjectId {
  uint32_t index = 0;
  uint32_t generation = 0;
  explicit operator bool() const { return generation != 0; }
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object();

  World& world() const { return *world_; }
  ObjectId id() const { return id_; }
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  bool destroyed() const { return destroyed_; }

  // --- activation
  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  // Runs Awake/OnEnable or OnDisable on every component whose state changes below this
  // object; setting the value it already has does nothing.
  void SetActive(bool active);

  // The template this object's tree was instantiated from (set on the tree's root), or null.
  const Template* sourceTemplate() const { return sourceTemplate_; }
  // Set by the engine when it instantiates a template.
  void SetSourceTemplate(const Template* tmpl) { sourceTemplate_ = tmpl; }

  // --- layer (0..31, names in Layers)
  int layer() const { return layer_; }
  void SetLayer(int layer) { layer_ = layer; }

  // --- scenes
  // Index of the scene whose data built this object; -1 for objects created at run time (by
  // code, or instantiated from a template, also below a scene object).
  int scene() const { return scene_; }
  bool survivesSceneLoads() const;
  // Marks the root of this object's tree to survive scene loads.
  void MarkSurviveSceneLoads();

  // --- hierarchy
  Object* parent() const { return parent_; }
  const std::vector<Object*>& children() const { return children_; }
  Object* root();
  // Re-parents this object (nullptr: make it a root). keepWorldPose keeps position, rotation
  // (and approximately scale) in the world; otherwise the local values are kept.
  void SetParent(Object* parent, bool keepWorldPose = true);
  bool IsDescendantOf(const Object* ancestor) const;
  // Child by path of names separated by '/', e.g. "Turret/ShotPos"; "" or "." is this object.
  Object* Find(std::string_view path) const;

  // --- transform
  const Vec3& localPosition() const { return localPosition_; }
  const Quat& localRotation() const { return localRotation_; }
  const Vec3& localScale() const { return localScale_; }
  void SetLocalPosition(const Vec3& p) { localPosition_ = p; }
  void SetLocalRotation(const Quat& q) { localRotation_ = q; }
  void SetLocalScale(const Vec3& s) { localScale_ = s; }

  Vec3 position() const;
  Quat rotation() const;
  void SetPosition(const Vec3& worldPosition);
  void SetRotation(const Quat& worldRotation);
  void SetPositionAndRotation(const Vec3& p, const Quat& q);
  Vec3 forward() const { return rotation() * kForward; }
  Vec3 right() const { return rotation() * kRight; }
  Vec3 up() const { return rotation() * kUp; }
  Vec3 TransformPoint(const Vec3& local) const;
  Vec3 InverseTransformPoint(const Vec3& world) const;
  Vec3 lossyScale() const;

  // --- components
  template <class T, class... Args>
  T* AddComponent(Args&&... args);
  // Adds a component of a registered type by its type entry (content loading).
  Component* AddComponent(const ComponentType& type);

  template <class T>
  T* GetComponent() const;
  Component* GetComponent(const ComponentType& type) const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;
  template <class T>
  void GetComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const;
  template <class T>
  T* GetComponentInParent() const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Delivers a named notification to every component of this object and its descendants
  // that handles it (TypeBuilder::Message), depth first, parents before children; components
  // without a handler are skipped silently. Objects not active in the scene are skipped (a
  // pool notifies right after activating and right before deactivating).
  void Notify(std::string_view message);

 private:
  friend class World;
  friend class Component;
  friend class ContentBuilder;
  Object(World& world, ObjectId id, std::string name);

  Component* Attach(std::unique_ptr<Component> component, const ComponentType& type);
  void RefreshActiveInHierarchy(bool parentActive);
  void NotifyRecursive(MessageId id);
  template <class T>
  void CollectInChildren(std::vector<T*>& out, bool includeInactive) const;

  World* world_;
  ObjectId id_;
  std::string name_;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = false;
  bool destroyed_ = false;
  bool survive_ = false;
  int layer_ = 0;
  int scene_ = -1;
  const Template* sourceTemplate_ = nullptr;
  Object* parent_ = nullptr;
  std::vector<Object*> children_;
  Vec3 localPosition_{0.f};
  Quat localRotation_{1.f, 0.f, 0.f, 0.f};
  Vec3 localScale_{1.f};
  std::vector<std::unique_ptr<Component>> components_;
};

template <class T, class... Args>
T* Object::AddComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>);
  auto component = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = component.get();
  Attach(std::move(component), ComponentTypeOf<T>());
  return raw;
}

template <class T>
T* Object::GetComponent() const {
  for (const auto& c : components_) {
    if (c->destroyed_) continue;
    if (auto* t = dynamic_cast<T*>(c.get())) return t;
  }
  return nullptr;
}

template <class T>
T* Object::GetComponentInChildren(bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy_) return nullptr;
  if (T* t = GetComponent<T>()) return t;
  for (Object* child : children_) {
    if (T* t = child->GetComponentInChildren<T>(includeInactive)) return t;
  }
  return nullptr;
}

template <class T>
void Object::CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy_) return;
  for (const auto& c : components_) {
    if (c->destroyed_) continue;
    if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
  }
  for (Object* child : children_) child->CollectInChildren(out, includeInactive);
}

template <class T>
void Object::GetComponentsInChildren(std::vector<T*>& out, bool includeInactive) const {
  out.clear();
  CollectInChildren(out, includeInactive);
}

template <class T>
T* Object::GetComponentInParent() const {
  for (const Object* o = this; o; o = o->parent_) {
    if (T* t = o->GetComponent<T>()) return t;
  }
  return nullptr;
}

}  // namespace platform
