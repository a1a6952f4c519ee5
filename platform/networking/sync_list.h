// Replicated lists: written on the host, copied to every client, with a change callback.
//
// The full form (item count as u16, then the items in index order) travels in the owning
// behaviour's initial and delta forms; every single change (add, insert, set, remove,
// clear) also travels at once as a list-change message addressed by the object id and the
// list's identifier, and the receiving client applies it and calls its callback with the
// operation and the index. On a host that also plays, the callback runs there as well.
// At most kMaxSyncListItems items: a full form claiming more is malformed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/networking/wire.h"

namespace platform {

class NetworkBehaviour;

enum class SyncListOp : uint8_t { Add = 0, Clear = 1, Insert = 2, Remove = 3, RemoveAt = 4, Set = 5, Dirty = 6 };

inline constexpr size_t kMaxSyncListItems = 4096;

class SyncListBase {
 public:
  using Callback = std::function<void(SyncListOp op, int index)>;

  SyncListBase(int32_t listId, std::string name, uint32_t dirtyBit)
      : listId_(listId), name_(std::move(name)), dirtyBit_(dirtyBit) {}
  virtual ~SyncListBase() = default;

  int32_t listId() const { return listId_; }
  const std::string& name() const { return name_; }
  uint32_t dirtyBit() const { return dirtyBit_; }
  void SetCallback(Callback callback) { callback_ = std::move(callback); }

  virtual size_t size() const = 0;
  virtual void WriteFull(NetWriter& w) const = 0;
  // Reads a full form into scratch storage, leaving the content as it is; false when
  // malformed. CommitParsed then replaces the content with it. Split so that an object
  // with several lists takes a whole message or none of it.
  virtual bool ParseFull(NetReader& r) = 0;
  virtual void CommitParsed() = 0;
  // Applies one change message body (op, index, item); false when malformed or out of range.
  virtual bool ApplyChange(NetReader& r) = 0;

 protected:
  friend class NetworkBehaviour;
  void Changed(SyncListOp op, int index, const std::function<void(NetWriter&)>& writeItem);
  void RunCallback(SyncListOp op, int index) {
    if (callback_) callback_(op, index);
  }

  NetworkBehaviour* owner_ = nullptr;

 private:
  int32_t listId_;
  std::string name_;
  uint32_t dirtyBit_;
  Callback callback_;
};

// `Codec` provides static void Write(NetWriter&, const T&) and static T Read(NetReader&).
template <class T, class Codec>
class SyncList : public SyncListBase {
 public:
  using SyncListBase::SyncListBase;

  size_t size() const override { return items_.size(); }
  const T& operator[](size_t i) const { return items_[i]; }
  const std::vector<T>& items() const { return items_; }

  void Add(const T& item) {
    if (items_.size() >= kMaxSyncListItems) return;
    items_.push_back(item);
    const int index = static_cast<int>(items_.size() - 1);
    Changed(SyncListOp::Add, index, [&](NetWriter& w) { Codec::Write(w, item); });
  }
  void Set(size_t index, const T& item) {
    if (index >= items_.size()) return;
    items_[index] = item;
    Changed(SyncListOp::Set, static_cast<int>(index), [&](NetWriter& w) { Codec::Write(w, item); });
  }
  void Insert(size_t index, const T& item) {
    if (index > items_.size() || items_.size() >= kMaxSyncListItems) return;
    items_.insert(items_.begin() + static_cast<long>(index), item);
    Changed(SyncListOp::Insert, static_cast<int>(index), [&](NetWriter& w) { Codec::Write(w, item); });
  }
  void RemoveAt(size_t index) {
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<long>(index));
    Changed(SyncListOp::RemoveAt, static_cast<int>(index), nullptr);
  }
  void Clear() {
    items_.clear();
    Changed(SyncListOp::Clear, 0, nullptr);
  }

  void WriteFull(NetWriter& w) const override {
    w.WriteU16(static_cast<uint16_t>(items_.size()));
    for (const T& item : items_) Codec::Write(w, item);
  }

  bool ParseFull(NetReader& r) override {
    const uint16_t count = r.ReadU16();
    if (!r.ok() || count > kMaxSyncListItems) {
      r.Fail();
      return false;
    }
    scratch_.clear();
    for (uint16_t i = 0; i < count && r.ok(); ++i) scratch_.push_back(Codec::Read(r));
    return r.ok();
  }
  void CommitParsed() override { items_.swap(scratch_); }

  bool ApplyChange(NetReader& r) override {
    const auto op = static_cast<SyncListOp>(r.ReadU8());
    const uint32_t index = r.ReadPacked();
    if (!r.ok()) return false;
    switch (op) {
      case SyncListOp::Add: {
        T item = Codec::Read(r);
        if (!r.ok() || items_.size() >= kMaxSyncListItems) return false;
        items_.push_back(item);
        RunCallback(op, static_cast<int>(items_.size() - 1));
        return true;
      }
      case SyncListOp::Set:
      case SyncListOp::Insert: {
        T item = Codec::Read(r);
        if (!r.ok()) return false;
        if (op == SyncListOp::Set) {
          if (index >= items_.size()) return false;
          items_[index] = item;
        } else {
          if (index > items_.size() || items_.size() >= kMaxSyncListItems) return false;
          items_.insert(items_.begin() + static_cast<long>(index), item);
        }
        RunCallback(op, static_cast<int>(index));
        return true;
      }
      case SyncListOp::RemoveAt:
        if (index >= items_.size()) return false;
        items_.erase(items_.begin() + static_cast<long>(index));
        RunCallback(op, static_cast<int>(index));
        return true;
      case SyncListOp::Clear:
        items_.clear();
        RunCallback(op, 0);
        return true;
      default:
        return false;
    }
  }

 private:
  std::vector<T> items_;
  std::vector<T> scratch_;
};

struct Int32Codec {
  static void Write(NetWriter& w, int32_t v) { w.WritePackedSigned(v); }
  static int32_t Read(NetReader& r) { return r.ReadPackedSigned(); }
};
using SyncListInt = SyncList<int32_t, Int32Codec>;

}  // namespace platform
