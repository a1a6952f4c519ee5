// The value listeners one tanks-server node holds, by path. Changes committed by storage
// (on this node or, through PostgreSQL, on any node) are published here and sent to every
// listener of the path as a server-sent event whose id is the value's version.
//
// A listener never receives a version it already has, so an event raced by a newer one
// and an unchanged value after a resumed connection (Last-Event-ID) are both skipped.
// Threading: every call is safe from any thread; sending never blocks on a slow peer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/cloud_path.h"
#include "server/http_server.h"

namespace server {

// The event text for a value (nothing: the path has no value) at a version.
std::string ValueEvent(const std::optional<DbValue>& value, int64_t version);

class ListenerHub {
 public:
  struct Listener {
    std::shared_ptr<EventStream> stream;
    std::mutex mutex;
    int64_t lastVersion = -1;
  };

  uint64_t Add(const std::string& path, std::shared_ptr<Listener> listener);
  void Remove(const std::string& path, uint64_t id);
  // Sends the value to one listener unless it already has that version or a newer one.
  static void Deliver(Listener& listener, const std::optional<DbValue>& value, int64_t version);
  void Publish(const std::string& path, const DbValue& value, int64_t version);
  // A comment line to every listener, so idle connections are not dropped along the way.
  void KeepAlive();
  size_t Count() const;
  // Every path that has a listener now.
  std::vector<std::string> Paths() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  uint64_t nextId_ = 1;
  size_t count_ = 0;
  std::unordered_map<std::string, std::unordered_map<uint64_t, std::shared_ptr<Listener>>> byPath_;
};

}  // namespace server
