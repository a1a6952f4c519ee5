// Field tables: the description of a component's configurable fields, written once per type.
//
// A component type lists its fields (name, member pointer) in its static Describe():
//
//   static void Describe(TypeBuilder<Pool>& t) {
//     t.Field("template", &Pool::template_).Field("preLoad", &Pool::preLoad);
//     t.Message("OnSpawn", &Pool::OnSpawn);
//   }
//
// From that table the engine loads the component from scene and template data, resolves
// references inside the new object tree, and delivers named notifications. The supported field
// types are the FieldKind values below; a reference field names an object by its path
// relative to the template root (or the scene), a template field names a template.
// Tables are built at registration (start-up, main thread) and are read-only afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/engine/math.h"

namespace platform {

class Object;
class Component;
class Template;
struct ComponentType;

enum class FieldKind {
  Bool,
  Int,          // int32_t, or an enum whose underlying type is 32 bits
  UInt,         // uint32_t (bit masks); data: a whole number from 0 to 4294967295
  Float,
  String,
  Vector2,
  Vector3,
  ColorRgba,    // glm::vec4; data: [r, g, b, a] or "#RRGGBB" / "#RRGGBBAA"
  Rotation,     // glm::quat; data: Euler degrees [x, y, z]
  ObjectRef,    // Object*; data: path
  ComponentRef, // T* for a component type T; data: path of the object that carries it
  TemplateRef,  // const Template*; data: template name
  IntList,
  FloatList,
  StringList,
  ObjectRefList,
  ComponentRefList,
  TemplateRefList,
  StructList,   // std::vector<S> of a plain struct with its own field table
};

struct FieldTable;

struct FieldInfo {
  std::string name;
  FieldKind kind = FieldKind::Int;
  // Address of the field inside an owner (the component, or the struct of a StructList).
  std::function<void*(void* owner)> address;
  // ComponentRef and ComponentRefList: the referenced type, and how to store one reference
  // (pointer conversion from Component* to the field's own pointer type).
  const ComponentType* refType = nullptr;
  std::function<void(void* field, Component* value)> storeRef;
  std::function<void(void* field, size_t count)> resizeRefs;
  std::function<void(void* field, size_t index, Component* value)> storeRefAt;
  // StructList: element table and vector access.
  const FieldTable* elementTable = nullptr;
  std::function<void(void* field, size_t count)> resize;
  std::function<void*(void* field, size_t index)> element;
};

struct FieldTable {
  std::vector<FieldInfo> fields;
  const FieldInfo* Find(std::string_view name) const;
};

template <class T>
const ComponentType& ComponentTypeOf();

namespace detail {

template <class F>
constexpr FieldKind KindOf() {
  if constexpr (std::is_same_v<F, bool>) return FieldKind::Bool;
  else if constexpr (std::is_same_v<F, int32_t>) return FieldKind::Int;
  else if constexpr (std::is_same_v<F, uint32_t>) return FieldKind::UInt;
  else if constexpr (std::is_enum_v<F>) {
    static_assert(sizeof(F) == sizeof(int32_t), "enum fields must be 32-bit");
    return FieldKind::Int;
  }
  else if constexpr (std::is_same_v<F, float>) return FieldKind::Float;
  else if constexpr (std::is_same_v<F, std::string>) return FieldKind::String;
  else if constexpr (std::is_same_v<F, Vec2>) return FieldKind::Vector2;
  else if constexpr (std::is_same_v<F, Vec3>) return FieldKind::Vector3;
  else if constexpr (std::is_same_v<F, Color>) return FieldKind::ColorRgba;
  else if constexpr (std::is_same_v<F, Quat>) return FieldKind::Rotation;
  else if constexpr (std::is_same_v<F, Object*>) return FieldKind::ObjectRef;
  else if constexpr (std::is_same_v<F, const Template*>) return FieldKind::TemplateRef;
  else if constexpr (std::is_same_v<F, std::vector<int32_t>>) return FieldKind::IntList;
  else if constexpr (std::is_same_v<F, std::vector<float>>) return FieldKind::FloatList;
  else if constexpr (std::is_same_v<F, std::vector<std::string>>) return FieldKind::StringList;
  else if constexpr (std::is_same_v<F, std::vector<Object*>>) return FieldKind::ObjectRefList;
  else if constexpr (std::is_same_v<F, std::vector<const Template*>>) return FieldKind::TemplateRefList;
  else static_assert(sizeof(F) == 0, "unsupported field type");
}

template <class F>
struct IsComponentPointer : std::false_type {};
template <class C>
struct IsComponentPointer<C*> : std::bool_constant<std::is_base_of_v<Component, C>> {
  using Pointee = C;
};

template <class F>
struct IsComponentPointerList : std::false_type {};
template <class C>
struct IsComponentPointerList<std::vector<C*>>
    : std::bool_constant<std::is_base_of_v<Component, C>> {
  using Pointee = C;
};

}  // namespace detail

// Fills a FieldTable for a component or struct type T.
template <class T>
class FieldBuilder {
 public:
  explicit FieldBuilder(FieldTable& table) : table_(table) {}

  // `member` may belong to T or to a base class of T, so a derived type can list the fields
  // of its base (declare Describe as a template to let derived types inherit it).
  template <class F, class Owner>
  FieldBuilder& Field(std::string name, F Owner::*member) {
    static_assert(std::is_base_of_v<Owner, T>, "field of an unrelated class");
    FieldInfo info;
    info.name = std::move(name);
    info.address = [member](void* owner) -> void* { return &(static_cast<T*>(owner)->*member); };
    if constexpr (detail::IsComponentPointer<F>::value) {
      using C = typename detail::IsComponentPointer<F>::Pointee;
      info.kind = FieldKind::ComponentRef;
      info.refType = &ComponentTypeOf<C>();
      info.storeRef = [](void* field, Component* value) {
        *static_cast<C**>(field) = static_cast<C*>(value);
      };
    } else if constexpr (detail::IsComponentPointerList<F>::value) {
      using C = typename detail::IsComponentPointerList<F>::Pointee;
      info.kind = FieldKind::ComponentRefList;
      info.refType = &ComponentTypeOf<C>();
      info.resizeRefs = [](void* field, size_t n) { static_cast<std::vector<C*>*>(field)->resize(n); };
      info.storeRefAt = [](void* field, size_t i, Component* value) {
        (*static_cast<std::vector<C*>*>(field))[i] = static_cast<C*>(value);
      };
    } else {
      info.kind = detail::KindOf<F>();
    }
    table_.fields.push_back(std::move(info));
    return *this;
  }

  // A list of plain structs, each described by `describe(FieldBuilder<S>&)`.
  template <class S, class Owner, class Describe>
  FieldBuilder& StructList(std::string name, std::vector<S> Owner::*member, Describe describe) {
    static_assert(std::is_base_of_v<Owner, T>, "field of an unrelated class");
    auto* element = new FieldTable();  // lives as long as the type registry: for the program
    FieldBuilder<S> sub(*element);
    describe(sub);
    FieldInfo info;
    info.name = std::move(name);
    info.kind = FieldKind::StructList;
    info.elementTable = element;
    info.address = [member](void* owner) -> void* { return &(static_cast<T*>(owner)->*member); };
    info.resize = [](void* field, size_t n) { static_cast<std::vector<S>*>(field)->resize(n); };
    info.element = [](void* field, size_t i) -> void* {
      return &(*static_cast<std::vector<S>*>(field))[i];
    };
    table_.fields.push_back(std::move(info));
    return *this;
  }

 private:
  FieldTable& table_;
};

}  // namespace platform
