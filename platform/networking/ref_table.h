// RefTable: numbers the long ids one connection's messages name again and again (the asset
// of a spawn, the id of a remote call), so that a message names one in a byte or two.
//
// Ownership: owns a vector of at most kMaxEntries ids; it grows to the number of distinct
// ids sent on the connection and then stops allocating.
// Lifetime: one per connection and kind on the host, one per kind on the client; both are
// cleared at each scene message and filled in the same order, so their numbers agree.
// Threading: main thread only. Call order: Write/Read a reference, then Commit a new id once
// its message is known to go out (host) or to have read well (client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/engine/asset_id.h"
#include "platform/networking/wire.h"

namespace platform {

// Ids of one kind, numbered in the order they first went out on a connection: the host and
// the client each keep one per connection, clear it with every scene message (the host when
// it writes one, the client when it reads it; the reliable channel keeps the order), and so
// agree on the numbers. A message carries a packed reference: n > 0 names the table's n-th
// id, 0 is followed by the full id (written by Codec), which both sides then add (while the
// table holds fewer than kMaxEntries, so a hostile host cannot grow it without bound).
template <class Id, class Codec>
class RefTable {
 public:
  static constexpr size_t kMaxEntries = 1024;

  void Clear() { ids_.clear(); }
  size_t size() const { return ids_.size(); }

  // Writes the reference, or 0 and the full id (returns true: Commit it once the message
  // is sure to go out).
  bool Write(NetWriter& w, const Id& id) const {
    for (size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == id) {
        w.WritePacked(static_cast<uint32_t>(i + 1));
        return false;
      }
    }
    w.WritePacked(0);
    Codec::Write(w, id);
    return true;
  }

  // Reads a reference; a number the table does not hold fails the reader. A full id
  // (isNew) is Committed once the whole message read well.
  Id Read(NetReader& r, bool& isNew) const {
    const uint32_t ref = r.ReadPacked();
    isNew = ref == 0;
    if (ref == 0) return Codec::Read(r);
    if (ref > ids_.size()) {
      r.Fail();
      return {};
    }
    return ids_[ref - 1];
  }
  void Commit(const Id& id) {
    if (ids_.size() < kMaxEntries) ids_.push_back(id);
  }

 private:
  std::vector<Id> ids_;
};

struct AssetIdCodec {
  static void Write(NetWriter& w, const AssetId& id) { w.WriteId128({id.lo, id.hi}); }
  static AssetId Read(NetReader& r) {
    const NetId128 full = r.ReadId128();
    return {full.high, full.low};
  }
};

// A remote call's id keeps its registered form in full.
struct CallIdCodec {
  static void Write(NetWriter& w, uint32_t id) { w.WritePacked(id); }
  static uint32_t Read(NetReader& r) { return r.ReadPacked(); }
};

using AssetRefTable = RefTable<AssetId, AssetIdCodec>;
using CallRefTable = RefTable<uint32_t, CallIdCodec>;

}  // namespace platform
