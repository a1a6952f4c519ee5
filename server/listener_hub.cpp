/*
 * Keeps listeners in a two-level map, path then id, and turns committed values into event text for
 * them. Publish collects a path's listeners under the hub's lock and hands each to Deliver, which
 * decides under that listener's own lock whether the version is news. KeepAlive bypasses that
 * version check.
 */
#include "server/listener_hub.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace server {

// The number 7 at version 12 gives id: 12, event: value and data: {"exists":true,"value":7}. JSON
// escapes line breaks inside strings, so the data stays on one line and the blank line ends the
// event.
std::string ValueEvent(const std::optional<DbValue>& value, int64_t version) {
  nlohmann::json data = {{"exists", value.has_value()}};
  if (value) {
    if (auto* n = std::get_if<int32_t>(&*value)) data["value"] = *n;
    else data["value"] = std::get<std::string>(*value);
  }
  return "id: " + std::to_string(version) + "\nevent: value\ndata: " + data.dump() + "\n\n";
}

uint64_t ListenerHub::Add(const std::string& path, std::shared_ptr<Listener> listener) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextId_++;
  byPath_[path].emplace(id, std::move(listener));
  ++count_;
  return id;
}

void ListenerHub::Remove(const std::string& path, uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return;
  // An id already removed erases nothing, so the count drops once per listener.
  if (it->second.erase(id)) --count_;
  if (it->second.empty()) byPath_.erase(it);
}

void ListenerHub::Deliver(Listener& listener, const std::optional<DbValue>& value,
                          int64_t version) {
  // Held across the comparison and the send, so two threads cannot put an older version after a
  // newer one.
  std::lock_guard lock(listener.mutex);
  if (!listener.stream || version <= listener.lastVersion) return;
  listener.lastVersion = version;
  listener.stream->Send(ValueEvent(value, version));
}

void ListenerHub::Publish(const std::string& path, const DbValue& value, int64_t version) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mutex_);
    auto it = byPath_.find(path);
    if (it == byPath_.end()) return;
    targets.reserve(it->second.size());
    // Copied shared pointers keep a listener alive through a concurrent Remove and let the sends
    // run without the hub's lock.
    for (const auto& [id, l] : it->second) targets.push_back(l);
  }
  std::optional<DbValue> v = value;
  for (const auto& l : targets) Deliver(*l, v, version);
}

void ListenerHub::KeepAlive() {
  std::vector<std::shared_ptr<Listener>> all;
  {
    std::lock_guard lock(mutex_);
    all.reserve(count_);
    for (const auto& [path, listeners] : byPath_)
      for (const auto& [id, l] : listeners) all.push_back(l);
  }
  for (const auto& l : all) l->stream->Send(": keep-alive\n\n");
}

std::vector<std::string> ListenerHub::Paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  paths.reserve(byPath_.size());
  for (const auto& [path, listeners] : byPath_) paths.push_back(path);
  return paths;
}

size_t ListenerHub::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace server

namespace server {

void ListenerHub::Clear() {
  std::lock_guard lock(mutex_);
  byPath_.clear();
  count_ = 0;
}

}  // namespace server
