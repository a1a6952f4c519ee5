// DatagramChannel: reliable items inside unreliable datagrams (datagram_channel.h).
#include "platform/networking/datagram_channel.h"

#include <algorithm>

#include "platform/networking/types.h"

namespace platform {
namespace {

// A whole message and its type fit one datagram with the headers around it; longer ones are
// cut into pieces of this size.
constexpr size_t kWholeBytes = DatagramChannel::kDatagramBytes - 12;
constexpr size_t kPieceBytes = DatagramChannel::kDatagramBytes - 16;
constexpr size_t kSlotBytes = 256;

uint32_t TypeOf(std::span<const uint8_t> message) {
  NetReader r(message);
  const uint32_t type = r.ReadPacked();
  return r.ok() ? type : 0;
}

size_t TypeBytes(std::span<const uint8_t> message) {
  NetReader r(message);
  r.ReadPacked();
  return r.ok() ? r.position() : 0;
}

}  // namespace

DatagramChannel::Item& DatagramChannel::Push() {
  if (count_ == ring_.size()) {
    // Grows by doubling, keeping every item's buffer: a long run reaches its peak once.
    std::vector<Item> grown(std::max<size_t>(16, ring_.size() * 2));
    for (size_t i = 0; i < count_; ++i) grown[i] = std::move(At(i));
    for (size_t i = count_; i < ring_.size(); ++i) grown[i] = std::move(At(i));
    ring_ = std::move(grown);
    head_ = 0;
  }
  Item& item = At(count_++);
  // Room for a usual message from the start, so that a slot seldom grows again later.
  if (item.bytes.capacity() < kSlotBytes) item.bytes.reserve(kSlotBytes);
  item.id = nextId_++;
  item.acked = item.lost = item.sent = false;
  item.fragment = false;
  item.sentAt = 0.0;
  item.lastSeq = 0;
  return item;
}

bool DatagramChannel::QueueReliable(std::span<const uint8_t> message) {
  if (message.empty() || pendingBytes_ + message.size() > kMaxPendingBytes) return false;
  pendingBytes_ += message.size();
  if (message.size() <= kWholeBytes) {
    Push().bytes.assign(message.begin(), message.end());
    return true;
  }
  for (size_t at = 0; at < message.size(); at += kPieceBytes) {
    const size_t piece = std::min(kPieceBytes, message.size() - at);
    Item& item = Push();
    item.fragment = true;
    item.bytes.resize(2 + piece);
    item.bytes[0] = 0;
    item.bytes[1] = at + piece == message.size() ? 1 : 0;
    std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(at), piece, item.bytes.begin() + 2);
  }
  return true;
}

bool DatagramChannel::Due(const Item& item, double now) const {
  return !item.acked && (!item.sent || item.lost || now - item.sentAt >= resendAfter());
}

bool DatagramChannel::HasDue(double now) const {
  if (ackOwed_) return true;
  const size_t limit = std::min(count_, kWindow);
  for (size_t i = 0; i < limit; ++i) {
    if (Due(At(i), now)) return true;
  }
  return false;
}

int DatagramChannel::Flush(double now, std::span<const uint8_t> unreliableFrames,
                           FnRef<void(std::span<const uint8_t>)> send, bool force, int maxDatagrams) {
  int sent = 0;
  // Unreliable messages that would not fit a datagram even alone are not sent (callers keep
  // their batches smaller).
  bool unreliableLeft = !unreliableFrames.empty() && unreliableFrames.size() <= kDatagramBytes - kHeaderBytes;
  size_t scan = 0;  // where the next datagram looks for due items
  const size_t limit = std::min(count_, kWindow);
  // Scratch for the datagram being written, shared by every channel of this thread.
  thread_local NetWriter items(kDatagramBytes + 64);
  thread_local NetWriter datagram(kDatagramBytes + 64);
  while (sent < maxDatagrams) {
    size_t next = scan;
    while (next < limit && !Due(At(next), now)) ++next;
    const bool reliable = next < limit;
    if (!reliable && !unreliableLeft && !(sent == 0 && (force || ackOwed_))) break;

    // Runs of consecutive due items, as many as fit: items still on their way (neither due
    // nor settled) are skipped rather than sent again.
    items.Clear();
    const size_t room = kDatagramBytes - kHeaderBytes;
    Record record{true, false, 0, {}, {}, now};
    uint32_t previousType = 0;
    size_t runEnd[kMaxRuns] = {};  // where each run's frames end in `items`
    bool full = false;
    while (next < limit && record.runs < kMaxRuns && !full) {
      const size_t runStart = next;
      const size_t opening = record.runs > 0 ? 2 : 0;  // a later run's count and first number
      uint32_t n = 0;
      for (; next < limit && n < kMaxRun && Due(At(next), now); ++next) {
        Item& item = At(next);
        const uint32_t type = item.fragment ? 0 : TypeOf(item.bytes);
        const bool same = type != 0 && type == previousType;
        const std::span<const uint8_t> body =
            same ? std::span<const uint8_t>(item.bytes).subspan(TypeBytes(item.bytes)) : std::span<const uint8_t>(item.bytes);
        const uint32_t head = static_cast<uint32_t>(body.size() << 1) | (same ? 1u : 0u);
        if (items.size() + 2 * record.runs + opening + PackedSize(head) + body.size() > room &&
            (n > 0 || record.runs > 0)) {
          full = true;
          break;
        }
        items.WritePacked(head);
        items.WriteBytes(body);
        if (item.sent) ++resent_;
        item.sent = true;
        item.lost = false;
        item.sentAt = now;
        item.lastSeq = nextSeq_;
        previousType = type;
        ++n;
      }
      if (n == 0) break;
      record.first[record.runs] = At(runStart).id;
      record.count[record.runs] = static_cast<uint8_t>(n);
      runEnd[record.runs] = items.size();
      ++record.runs;
      while (next < limit && !Due(At(next), now)) ++next;
    }
    scan = next;

    datagram.Clear();
    // The acknowledgement goes in the datagrams after one with reliable items came, a few
    // times over, so that one lost copy costs nothing.
    const bool withAck = acksToSend_ > 0;
    if (withAck) --acksToSend_;
    datagram.WriteU8(nextSeq_);
    const uint32_t n0 = record.runs > 0 ? record.count[0] : 0;
    datagram.WriteU8(static_cast<uint8_t>(n0 << 2 | (record.runs > 1 ? 2u : 0u) | (withAck ? 1u : 0u)));
    if (withAck) {
      datagram.WriteU8(newestSeq_);
      datagram.WriteU8(receivedBits_);
    }
    // Each later run opens with (count << 1 | another run follows) and its first number.
    for (uint8_t run = 0; run < record.runs; ++run) {
      if (run > 0) datagram.WriteU8(static_cast<uint8_t>(record.count[run] << 1 | (run + 1 < record.runs ? 1u : 0u)));
      datagram.WriteU8(static_cast<uint8_t>(record.first[run]));
      const size_t from = run > 0 ? runEnd[run - 1] : 0;
      datagram.WriteBytes(items.bytes().subspan(from, runEnd[run] - from));
    }
    if (unreliableLeft && datagram.size() + unreliableFrames.size() <= kDatagramBytes) {
      datagram.WriteBytes(unreliableFrames);
      unreliableLeft = false;
    }
    records_[nextSeq_] = record;
    ++nextSeq_;
    anySent_ = true;
    ackOwed_ = false;
    send(datagram.bytes());
    ++sent;
  }
  return sent;
}

void DatagramChannel::SettleRecord(uint8_t seq, double now) {
  Record& record = records_[seq];
  if (!record.valid || record.acked) return;
  record.acked = true;
  if (seq == lastAck_) roundTrip_ += (std::max(0.0, now - record.sentAt) - roundTrip_) * 0.125;
  if (count_ == 0) return;
  const uint16_t base = At(0).id;
  for (uint8_t run = 0; run < record.runs; ++run) {
    for (uint16_t k = 0; k < record.count[run]; ++k) {
      const auto index = static_cast<uint16_t>(record.first[run] + k - base);
      if (index < count_) At(index).acked = true;
    }
  }
}

void DatagramChannel::Acknowledge(uint8_t ack, uint8_t bits, double now) {
  if (!anySent_) return;
  const auto newest = static_cast<uint8_t>(nextSeq_ - 1);
  // Only datagrams of ours still in flight, and never backwards: a late copy of an older
  // acknowledgement says nothing new, and after a wrap its number names another datagram.
  if (static_cast<uint8_t>(newest - ack) >= 128) return;
  if (anyAck_ && DatagramSeqAfter(lastAck_, ack)) return;
  anyAck_ = true;
  lastAck_ = ack;
  SettleRecord(ack, now);
  for (int i = 0; i < 8; ++i) {
    const auto seq = static_cast<uint8_t>(ack - 1 - i);
    if ((bits & (1u << i)) != 0 && static_cast<uint8_t>(newest - seq) < 128) SettleRecord(seq, now);
  }
  // Items whose last datagram went before the one acknowledged, and was not heard: lost.
  const size_t limit = std::min(count_, kWindow);
  for (size_t i = 0; i < limit; ++i) {
    Item& item = At(i);
    if (item.sent && !item.acked && !DatagramSeqAfter(item.lastSeq, ack) &&
        static_cast<uint8_t>(ack - item.lastSeq) < 128 && !records_[item.lastSeq].acked) {
      item.lost = true;
    }
  }
  while (count_ > 0 && At(0).acked) {
    pendingBytes_ -= std::min(pendingBytes_, At(0).fragment ? At(0).bytes.size() - 2 : At(0).bytes.size());
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
}

void DatagramChannel::NoteReceived(uint8_t seq, bool& newest, bool& repeat) {
  if (!anyReceived_) {
    anyReceived_ = true;
    newestSeq_ = seq;
    receivedBits_ = 0;
    newest = true;
    return;
  }
  if (DatagramSeqAfter(seq, newestSeq_)) {
    const unsigned step = static_cast<uint8_t>(seq - newestSeq_);
    receivedBits_ = step > 8 ? 0 : static_cast<uint8_t>((static_cast<uint32_t>(receivedBits_) << 1 | 1u) << (step - 1));
    newestSeq_ = seq;
    newest = true;
    return;
  }
  const unsigned back = static_cast<uint8_t>(newestSeq_ - seq);
  if (back == 0) {
    repeat = true;
  } else if (back <= 8) {
    const auto bit = static_cast<uint8_t>(1u << (back - 1));
    repeat = (receivedBits_ & bit) != 0;
    receivedBits_ |= bit;
  }
}

bool DatagramChannel::DeliverInOrder(std::span<const uint8_t> body,
                                     FnRef<bool(std::span<const uint8_t>, bool)> deliver, bool& stopped) {
  if (body[0] == 0) {
    if (body.size() < 2 || reassembly_.size() + body.size() - 2 > kMaxMessageBytes) return false;
    reassembly_.insert(reassembly_.end(), body.begin() + 2, body.end());
    reassembling_ = true;
    if (body[1] != 0) {
      reassembling_ = false;
      stopped = !deliver(reassembly_, true);
      reassembly_.clear();
    }
    return true;
  }
  if (reassembling_) return false;  // a whole message in the middle of a long one's pieces
  stopped = !deliver(body, true);
  return true;
}

DatagramChannel::ReceiveResult DatagramChannel::Receive(std::span<const uint8_t> datagram, double now,
                                                        FnRef<bool(std::span<const uint8_t>, bool)> deliver) {
  NetReader r(datagram);
  const uint8_t seq = r.ReadU8();
  const uint8_t flags = r.ReadU8();
  const bool withAck = (flags & 1u) != 0;
  const uint8_t ack = withAck ? r.ReadU8() : 0;
  const uint8_t bits = withAck ? r.ReadU8() : 0;
  // Runs of items: the first run's count is in the flags, each later one opens with its own
  // count; a run's first item is named by its low byte (it lies within kWindow of the next
  // one due).
  struct Run {
    uint16_t first;
    uint32_t count;
    size_t at;  // where its frames start
  };
  Run runs[kMaxRuns];
  uint8_t runCount = 0;
  size_t itemBytes = 0;  // of the item frames' bodies
  lastOverhead_ = 0;
  uint32_t n = flags >> 2;
  bool more = (flags & 2u) != 0;
  if (n == 0 && more) return ReceiveResult::Malformed;
  while (n > 0) {
    if (runCount == kMaxRuns) return ReceiveResult::Malformed;
    const uint8_t low = r.ReadU8();
    const auto first = static_cast<uint16_t>(nextDeliver_ + static_cast<int8_t>(low - static_cast<uint8_t>(nextDeliver_)));
    runs[runCount++] = Run{first, n, r.position()};
    // The frames are checked before anything is delivered, so that the unreliable messages
    // behind them can go first where this end wants them first.
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t length = r.ReadPacked() >> 1;
      if (!r.ok() || length > r.remaining()) return ReceiveResult::Malformed;
      itemBytes += length;
      r.ReadBytes(length);
    }
    if (!more) break;
    const uint8_t head = r.ReadU8();
    n = head >> 1;
    more = (head & 1u) != 0;
    if (n == 0) return ReceiveResult::Malformed;
  }
  if (!r.ok()) return ReceiveResult::Malformed;
  bool newest = false, repeat = false;
  NoteReceived(seq, newest, repeat);
  // Acknowledgements are read from the newest datagram only: a late one's are old news, and
  // after a wrap its numbers would name other datagrams.
  if (withAck && newest && !repeat) Acknowledge(ack, bits, now);
  if (runCount > 0) {
    ackOwed_ = true;
    acksToSend_ = kAckRepeats;
  }

  const std::span<const uint8_t> unreliable = datagram.subspan(r.position());
  lastOverhead_ = datagram.size() - itemBytes - unreliable.size();
  const bool fresh = newest && !repeat && !unreliable.empty();
  if (fresh && unreliableFirst_ && !deliver(unreliable, false)) return ReceiveResult::Stopped;

  uint32_t previousType = 0;
  bool stopped = false;
  for (uint8_t run = 0; run < runCount; ++run) {
  NetReader frames(datagram.subspan(runs[run].at));
  const uint16_t first = runs[run].first;
  for (uint32_t k = 0; k < runs[run].count; ++k) {
    const uint32_t head = frames.ReadPacked();
    const uint32_t length = head >> 1;
    const bool same = (head & 1u) != 0;
    if ((length == 0 && !same) || (same && previousType == 0)) return ReceiveResult::Malformed;
    const std::span<const uint8_t> body = frames.ReadBytes(length);
    std::span<const uint8_t> item = body;
    if (same) {
      expanded_.clear();
      uint8_t type[5];
      size_t typeBytes = 0;
      for (uint32_t v = previousType;; v >>= 7) {
        type[typeBytes++] = static_cast<uint8_t>((v & 0x7Fu) | (v >= 0x80 ? 0x80u : 0u));
        if (v < 0x80) break;
      }
      expanded_.insert(expanded_.end(), type, type + typeBytes);
      expanded_.insert(expanded_.end(), body.begin(), body.end());
      item = expanded_;
    } else {
      previousType = body[0] == 0 ? 0 : TypeOf(body);
    }
    const auto id = static_cast<uint16_t>(first + k);
    const auto offset = static_cast<int16_t>(id - nextDeliver_);
    if (offset < 0) {
      lastOverhead_ += body.size();  // delivered already: a copy sent again
      continue;
    }
    if (static_cast<size_t>(offset) >= kWindow) return ReceiveResult::OutOfWindow;
    if (offset > 0) {
      // After a gap: held until the items before it arrive.
      if (held_.empty()) held_.resize(kWindow);
      Slot& slot = held_[id % kWindow];
      if (!slot.full) {
        slot.full = true;
        if (slot.bytes.capacity() < kSlotBytes) slot.bytes.reserve(kSlotBytes);
        slot.bytes.assign(item.begin(), item.end());
      }
      continue;
    }
    if (!DeliverInOrder(item, deliver, stopped)) return ReceiveResult::Malformed;
    ++nextDeliver_;
    while (!stopped && !held_.empty() && held_[nextDeliver_ % kWindow].full) {
      Slot& slot = held_[nextDeliver_ % kWindow];
      slot.full = false;
      if (!DeliverInOrder(slot.bytes, deliver, stopped)) return ReceiveResult::Malformed;
      ++nextDeliver_;
    }
    if (stopped) return ReceiveResult::Stopped;
  }
  }
  if (fresh && !unreliableFirst_ && !deliver(unreliable, false)) return ReceiveResult::Stopped;
  return ReceiveResult::Ok;
}

void DatagramChannel::Reset() {
  head_ = count_ = 0;
  pendingBytes_ = 0;
  nextId_ = 0;
  nextSeq_ = 0;
  anySent_ = anyAck_ = false;
  lastAck_ = 0;
  for (Record& record : records_) record = Record{};
  roundTrip_ = 0.2;
  resent_ = 0;
  anyReceived_ = false;
  newestSeq_ = 255;
  receivedBits_ = 0;
  ackOwed_ = false;
  acksToSend_ = 0;
  nextDeliver_ = 0;
  for (Slot& slot : held_) slot.full = false;
  reassembly_.clear();
  reassembling_ = false;
}

}  // namespace platform
