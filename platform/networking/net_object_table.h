// NetObjectTable: networked objects by object id, for NetworkSystem. An unordered map whose
// nodes are kept when an entry leaves and reused for the next one, so a match that spawns
// and removes projectiles all along allocates nothing once the table has held its largest
// number of objects (a plain map allocates a node for every spawn).
// Holds pointers it does not own. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/networking/network_identity.h"

namespace platform {

class NetObjectTable {
 public:
  using Map = std::unordered_map<NetObjectId, NetworkIdentity*>;

  Map::iterator begin() { return map_.begin(); }
  Map::iterator end() { return map_.end(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  Map::iterator find(NetObjectId id) { return map_.find(id); }
  Map::const_iterator find(NetObjectId id) const { return map_.find(id); }
  size_t count(NetObjectId id) const { return map_.count(id); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  NetworkIdentity* at(NetObjectId id) const { return map_.at(id); }

  // The entry of `id`, made (null) from a kept node when there is none.
  NetworkIdentity*& operator[](NetObjectId id) {
    if (auto it = map_.find(id); it != map_.end()) return it->second;
    if (spare_.empty()) return map_[id];
    Map::node_type node = std::move(spare_.back());
    spare_.pop_back();
    node.key() = id;
    node.mapped() = nullptr;
    return map_.insert(std::move(node)).position->second;
  }
  void erase(Map::iterator it) { spare_.push_back(map_.extract(it)); }
  void clear() {
    while (!map_.empty()) erase(map_.begin());
  }

 private:
  Map map_;
  std::vector<Map::node_type> spare_;
};

}  // namespace platform
