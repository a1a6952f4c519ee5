// AssetRefTable: numbers the asset ids of one connection's spawns, so that a spawn names its
// asset in a byte or two instead of sixteen.
//
// Ownership: owns a vector of at most kMaxEntries ids; it grows to the number of distinct
// assets spawned for the connection and then stops allocating.
// Lifetime: one per connection on the host, one on the client; both are cleared at each
// scene message and filled in the same order, so their numbers agree.
// Threading: main thread only. Call order: Write/Read a reference, then Commit a new id once
// its message is known to go out (host) or to have read well (client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/engine/asset_id.h"
#include "platform/networking/wire.h"

namespace platform {

// Asset ids of one connection's spawns, numbered in the order they first went out: the
// host and the client each keep one per connection, clear it with every scene message (the
// host when it writes one, the client when it reads it; the reliable channel keeps the
// order), and so agree on the numbers. A spawn carries a packed reference: n > 0 names the
// table's n-th id, 0 is followed by the full id, which both sides then add (while the table
// holds fewer than kMaxEntries, so a hostile host cannot grow it without bound).
class AssetRefTable {
 public:
  static constexpr size_t kMaxEntries = 1024;

  void Clear() { ids_.clear(); }
  size_t size() const { return ids_.size(); }

  // Writes the reference, or 0 and the full id (returns true: Commit it once the message
  // is sure to go out).
  bool Write(NetWriter& w, const AssetId& id) const {
    for (size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == id) {
        w.WritePacked(static_cast<uint32_t>(i + 1));
        return false;
      }
    }
    w.WritePacked(0);
    w.WriteId128({id.lo, id.hi});
    return true;
  }

  // Reads a reference; a number the table does not hold fails the reader. A full id
  // (isNew) is Committed once the whole message read well.
  AssetId Read(NetReader& r, bool& isNew) const {
    const uint32_t ref = r.ReadPacked();
    isNew = ref == 0;
    if (ref == 0) {
      const NetId128 full = r.ReadId128();
      return {full.high, full.low};
    }
    if (ref > ids_.size()) {
      r.Fail();
      return {};
    }
    return ids_[ref - 1];
  }
  void Commit(const AssetId& id) { Remember(id); }

 private:
  void Remember(const AssetId& id) {
    if (ids_.size() < kMaxEntries) ids_.push_back(id);
  }
  std::vector<AssetId> ids_;
};

}  // namespace platform
