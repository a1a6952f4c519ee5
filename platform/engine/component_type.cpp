/*
 * Holds the program-wide tables of message names and component types. Registration fills them, and
 * content loading and delayed calls look names up in them.
 */
#include "platform/engine/component_type.h"

#include <cassert>
#include <map>

#include "platform/log.h"

namespace platform {
namespace {

struct Messages {
  std::vector<std::string> names{""};  // id 0 is "no message"
  std::map<std::string, MessageId, std::less<>> ids;
};

// A function-local static is built on first use, so registration works even during static
// initialisation.
Messages& AllMessages() {
  static Messages m;
  return m;
}

std::map<std::string, ComponentType*, std::less<>>& Types() {
  static std::map<std::string, ComponentType*, std::less<>> types;
  return types;
}

}  // namespace

MessageId InternMessage(std::string_view name) {
  Messages& m = AllMessages();
  if (auto it = m.ids.find(name); it != m.ids.end()) return it->second;
  // An id is the name's index in `names`. Index 0 is taken by the empty name, so the first
  // interned name gets 1.
  const auto id = static_cast<MessageId>(m.names.size());
  m.names.emplace_back(name);
  m.ids.emplace(std::string(name), id);
  return id;
}

MessageId FindMessage(std::string_view name) {
  const Messages& m = AllMessages();
  auto it = m.ids.find(name);
  return it == m.ids.end() ? 0 : it->second;
}

const std::string& MessageName(MessageId id) {
  const Messages& m = AllMessages();
  return id < m.names.size() ? m.names[id] : m.names[0];
}

const FieldInfo* FieldTable::Find(std::string_view name) const {
  for (const FieldInfo& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Adding the same pointer again is accepted silently. For a different type under a used name the
// first entry stays, and the assert stops builds that have asserts on.
void ComponentRegistry::Add(ComponentType* type) {
  auto [it, inserted] = Types().emplace(type->name, type);
  if (!inserted && it->second != type) {
    LogError("Component type name registered twice: " + type->name);
    assert(false && "two component types share one name");
  }
}

const ComponentType* ComponentRegistry::Find(std::string_view name) {
  auto it = Types().find(name);
  return it == Types().end() ? nullptr : it->second;
}

}  // namespace platform
