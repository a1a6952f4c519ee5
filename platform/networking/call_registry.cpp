// The call registry: commands and remote calls by kind and numeric id, and the networked
// class names whose hash both ends compare at the handshake.
#include "platform/networking/call_registry.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace platform {
namespace {

std::map<std::pair<int, uint32_t>, RemoteCall>& Calls() {
  static std::map<std::pair<int, uint32_t>, RemoteCall> calls;
  return calls;
}

std::vector<std::pair<std::string, int>>& Classes() {
  static std::vector<std::pair<std::string, int>> classes;
  return classes;
}

}  // namespace

bool RegisterRemoteCall(RemoteCallKind kind, uint32_t id, const ComponentType& type,
                        std::string_view name, RemoteCallHandler handler) {
  auto key = std::make_pair(static_cast<int>(kind), id);
  auto it = Calls().find(key);
  if (it != Calls().end()) {
    if (it->second.type == &type && it->second.name == name) return true;  // same again
    LogError("Remote call id " + std::to_string(id) + " of " + std::string(name) +
             " is already taken by " + it->second.name + ".");
    return false;
  }
  Calls().emplace(key, RemoteCall{kind, id, &type, std::string(name), std::move(handler)});
  return true;
}

const RemoteCall* FindRemoteCall(RemoteCallKind kind, uint32_t id) {
  auto it = Calls().find(std::make_pair(static_cast<int>(kind), id));
  return it == Calls().end() ? nullptr : &it->second;
}

void RegisterNetworkClass(std::string_view className, int channel) {
  for (const auto& [name, ch] : Classes()) {
    if (name == className) return;
  }
  Classes().emplace_back(std::string(className), channel);
}

uint32_t NetworkProtocolId() {
  // FNV-1a over the class names, channels and call ids: builds that disagree on any of them
  // are told apart at the handshake instead of misreading each other's messages.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (v >> (8 * i)) & 0xFFu;
      hash *= 16777619u;
    }
  };
  for (const auto& [name, channel] : Classes()) {
    for (char c : name) mix(static_cast<uint8_t>(c));
    mix(static_cast<uint32_t>(channel));
  }
  for (const auto& [key, call] : Calls()) {
    mix(static_cast<uint32_t>(key.first));
    mix(key.second);
  }
  return hash == 0 ? 1u : hash;
}

}  // namespace platform
