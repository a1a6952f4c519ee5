// The registry of component types: name, factory, field table, notification handlers and
// which per-frame hooks a type overrides (so the loop only visits components that need it).
//
// A component class T may declare
//   static constexpr std::string_view kTypeName = "Pool";   // the name used in content data
//   template <class B> static void Describe(B& t);            // fields and handlers
// (a template, so that a derived type without its own Describe inherits the base's table;
// a derived type with one calls Base::Describe(t) first).
// ComponentTypeOf<T>() builds the entry on first use; RegisterComponent<T>() does the same and
// is called at start-up for every type that content data may name (a type only ever created
// from code needs no registration). Registration happens on the main thread before worlds run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/engine/fields.h"

namespace platform {

class Component;

// Interned notification names ("OnSpawn", "OnDespawn", invoked method names), so delivering
// one is an index into a small table instead of a string comparison per component.
using MessageId = uint32_t;
MessageId InternMessage(std::string_view name);  // main thread (registration time)
const std::string& MessageName(MessageId id);
// The id of an already interned name, or 0 (no type handles it) without interning.
MessageId FindMessage(std::string_view name);

enum HookBits : uint32_t {
  kHookUpdate = 1u << 0,
  kHookFixedUpdate = 1u << 1,
  kHookLateUpdate = 1u << 2,
};

struct ComponentType {
  std::string name;
  std::function<std::unique_ptr<Component>()> create;  // empty for abstract types
  std::function<void*(Component*)> toDerived;          // Component* -> T* as void*
  std::function<bool(const Component&)> isInstance;    // dynamic type test
  uint32_t hooks = 0;
  FieldTable table;
  // handlers[id] handles message id; empty entries mean "not handled".
  std::vector<std::function<void(Component&)>> handlers;

  const std::function<void(Component&)>* Handler(MessageId id) const {
    return id < handlers.size() && handlers[id] ? &handlers[id] : nullptr;
  }
};

template <class T>
class TypeBuilder : public FieldBuilder<T> {
 public:
  explicit TypeBuilder(ComponentType& type) : FieldBuilder<T>(type.table), type_(type) {}

  // A handler for a named notification or a delayed call by name.
  template <class C>
  TypeBuilder& Message(std::string_view name, void (C::*method)()) {
    static_assert(std::is_base_of_v<C, T>, "handler of an unrelated class");
    const MessageId id = InternMessage(name);
    if (type_.handlers.size() <= id) type_.handlers.resize(id + 1);
    type_.handlers[id] = [method](Component& c) { (static_cast<T&>(c).*method)(); };
    return *this;
  }

 private:
  ComponentType& type_;
};

class ComponentRegistry {
 public:
  // Adds a type under its name; a second type with the same name is a programming error.
  static void Add(ComponentType* type);
  static const ComponentType* Find(std::string_view name);
};

namespace detail {

template <class T>
constexpr uint32_t HookMaskOf() {
  uint32_t mask = 0;
  if constexpr (!std::is_same_v<decltype(&T::Update), void (Component::*)()>) mask |= kHookUpdate;
  if constexpr (!std::is_same_v<decltype(&T::FixedUpdate), void (Component::*)()>)
    mask |= kHookFixedUpdate;
  if constexpr (!std::is_same_v<decltype(&T::LateUpdate), void (Component::*)()>)
    mask |= kHookLateUpdate;
  return mask;
}

template <class T>
std::string TypeNameOf() {
  if constexpr (requires { T::kTypeName; }) {
    return std::string(T::kTypeName);
  } else {
    return typeid(T).name();
  }
}

template <class T>
ComponentType* BuildComponentType() {
  auto* type = new ComponentType();  // registry entries live for the whole program
  type->name = TypeNameOf<T>();
  if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>) {
    type->create = [] { return std::unique_ptr<Component>(new T()); };
  }
  type->toDerived = [](Component* c) -> void* { return static_cast<T*>(c); };
  type->isInstance = [](const Component& c) { return dynamic_cast<const T*>(&c) != nullptr; };
  type->hooks = HookMaskOf<T>();
  if constexpr (requires(TypeBuilder<T>& b) { T::Describe(b); }) {
    TypeBuilder<T> builder(*type);
    T::Describe(builder);
  }
  ComponentRegistry::Add(type);
  return type;
}

}  // namespace detail

template <class T>
const ComponentType& ComponentTypeOf() {
  static const ComponentType* type = detail::BuildComponentType<T>();
  return *type;
}

template <class T>
void RegisterComponent() {
  (void)ComponentTypeOf<T>();
}

}  // namespace platform
