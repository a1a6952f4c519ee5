// DatagramChannel: one end of a link whose every datagram is unreliable, carrying that end's
// reliable messages too, so that a network tick costs one datagram with one header and no
// transport acknowledgement ever leaves on its own.
//
// Datagram: [seq u8][n << 1 | a, u8][ack u8, ackBits u8: when a][first u8: when n > 0]
// [n item frames][message frames]. `seq` numbers this end's datagrams; `ack` is the newest
// datagram heard from the other end and ackBits bit i says that datagram ack - 1 - i was
// heard too; it rides the kAckRepeats datagrams after one that held reliable items, and no
// others. The n items (numbered from `first`, given by its low byte: it lies within kWindow
// of the receiver's next, one by one) are reliable messages, each framed as in a
// MessageBatch (packed length << 1 | same-type bit, message); a message longer than a
// datagram travels as consecutive fragment items, whose frame body starts with a 0 byte (no
// message type is 0), then 1 on the last fragment, then the bytes. The rest of the datagram
// is the tick's unreliable messages, framed the same way.
//
// Delivery: the receiver delivers each reliable message once, in item order, holding those
// that arrive after a gap until it is filled; unreliable messages and the acknowledgement are
// taken only from a datagram newer than every one before (a late or repeated datagram brings
// old poses and old news).
// Resending: an item goes again, in a later datagram, when the datagram that last held it is
// known lost (the other end acknowledged a later one but not it) or, when no
// acknowledgement comes at all, after 1.5 round trips and a tick. An acknowledged datagram
// settles every item it held. At most kWindow items past the oldest unsettled one are in
// flight; the receiver buffers that many, so nothing it is sent ever falls outside.
// Costs: 2 bytes a datagram, 2 more with an acknowledgement, 1 more with reliable items and
// about 1 per item.
//
// Ownership: each end owns its buffers; they keep their capacity, so steady use allocates
// nothing after warm-up. Threading: main thread only. The caller calls Receive() for every
// datagram from the other end and Flush() once per tick (or when a batch is full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/networking/wire.h"

namespace platform {

// A borrowed callable (no copy, no allocation): valid while the call that takes it runs.
template <class Signature>
class FnRef;
template <class R, class... Args>
class FnRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
  FnRef(F&& f)  // NOLINT: implicit on purpose, like a function pointer
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// Whether datagram number `a` comes after `b` (numbers wrap at 256).
inline bool DatagramSeqAfter(uint8_t a, uint8_t b) { return static_cast<int8_t>(a - b) > 0; }

class DatagramChannel {
 public:
  static constexpr size_t kWindow = 128;   // reliable items in flight, at most
  static constexpr uint32_t kMaxRun = 63;   // reliable items in one run, at most
  static constexpr uint8_t kMaxRuns = 4;    // runs in one datagram, at most
  static constexpr size_t kHeaderBytes = 5;  // at most: seq, flags, ack, ackBits, first
  static constexpr int kAckRepeats = 3;     // datagrams that carry an acknowledgement owed
  // Largest datagram written (within one ENet datagram at the usual 1400-byte MTU).
  static constexpr size_t kDatagramBytes = 1240;
  // Unsettled reliable bytes kept, at most: a peer that settles nothing for this long is not
  // keeping up (QueueReliable fails, and the caller closes the link).
  static constexpr size_t kMaxPendingBytes = 1024 * 1024;

  enum class ReceiveResult : uint8_t {
    Ok,
    Malformed,    // cut short, a frame that cannot be read, a fragment run that breaks off
    OutOfWindow,  // an item numbered past what the sender may have in flight
    Stopped,      // the deliver callback asked to stop (the link closed meanwhile)
  };

  DatagramChannel() = default;

  // --- sending
  // Queues a whole message (header included) for reliable, ordered delivery; a message over a
  // datagram goes as fragments. False (nothing queued) when kMaxPendingBytes would be passed.
  bool QueueReliable(std::span<const uint8_t> message);
  // Whether a datagram is owed now: reliable items are due (new, lost, or not acknowledged
  // in time) or a datagram with reliable items arrived since this end last sent one.
  bool HasDue(double now) const;
  // Writes the datagrams due now: reliable items first, then `unreliableFrames` (message
  // frames, as MessageBatch::frames()) where they fit, in another datagram otherwise; up to
  // `maxDatagrams`, and at least one when `force` is set (a keep-alive, or the tick's
  // acknowledgement). send(bytes) puts one datagram on the wire. Returns datagrams sent.
  int Flush(double now, std::span<const uint8_t> unreliableFrames, FnRef<void(std::span<const uint8_t>)> send,
            bool force = false, int maxDatagrams = 8);

  // --- receiving
  // Reads one datagram of the other end: its acknowledgement, then its reliable messages
  // (deliver(message, true), in order, each once) and, from a datagram newer than any
  // before, its unreliable frames (deliver(frames, false), as one run of message frames).
  // deliver returns false to stop at once (the link closed meanwhile).
  ReceiveResult Receive(std::span<const uint8_t> datagram, double now,
                        FnRef<bool(std::span<const uint8_t>, bool)> deliver);

  // A new link: nothing pending is for the new peer, and numbering starts over.
  void Reset();
  // Whether Receive() delivers a datagram's unreliable messages before its reliable ones
  // (a host checks a client's commands against the pose sent with them); else after (a
  // client learns of a spawn before the pose that names it).
  void SetUnreliableFirst(bool first) { unreliableFirst_ = first; }
  // Time before an item whose datagram was not acknowledged goes again.
  void SetTickSeconds(double tick) { tick_ = tick; }
  double resendAfter() const { return 1.5 * roundTrip_ + tick_; }
  double roundTripSeconds() const { return roundTrip_; }
  // Reliable items not yet settled (queued or in flight).
  size_t pending() const { return count_; }
  uint64_t itemsResent() const { return resent_; }
  // Bytes of the last datagram received that carried no message to deliver: the header, the
  // item frames' lengths and copies of items delivered before.
  size_t lastOverhead() const { return lastOverhead_; }

 private:
  struct Item {
    uint16_t id = 0;
    bool fragment = false;  // a piece of a longer message (frame body starts with 0)
    bool acked = false;
    bool lost = false;      // its last datagram is known lost: due now
    bool sent = false;
    uint8_t lastSeq = 0;
    double sentAt = 0.0;
    std::vector<uint8_t> bytes;  // the frame body: a whole message, or 0, last, piece
  };
  struct Record {  // one datagram sent: the runs of items it held
    bool valid = false;
    bool acked = false;
    uint8_t runs = 0;
    uint16_t first[kMaxRuns] = {};
    uint8_t count[kMaxRuns] = {};
    double sentAt = 0.0;
  };
  struct Slot {  // one item held by the receiver until those before it arrived
    bool full = false;
    std::vector<uint8_t> bytes;
  };

  Item& At(size_t i) { return ring_[(head_ + i) % ring_.size()]; }
  const Item& At(size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
  Item& Push();
  bool Due(const Item& item, double now) const;
  void Acknowledge(uint8_t ack, uint8_t bits, double now);
  void SettleRecord(uint8_t seq, double now);
  void NoteReceived(uint8_t seq, bool& newest, bool& repeat);
  // Delivers one reliable frame body in order (reassembling fragments); false on a fault.
  bool DeliverInOrder(std::span<const uint8_t> body, FnRef<bool(std::span<const uint8_t>, bool)> deliver,
                      bool& stopped);

  // Sending.
  std::vector<Item> ring_;  // pending items, oldest first, from head_
  size_t head_ = 0;
  size_t count_ = 0;
  size_t pendingBytes_ = 0;
  uint16_t nextId_ = 0;
  uint8_t nextSeq_ = 0;
  bool anySent_ = false;
  bool anyAck_ = false;
  uint8_t lastAck_ = 0;
  Record records_[256];
  double roundTrip_ = 0.2;  // seconds; a first guess until acknowledgements measure it
  double tick_ = 0.05;
  uint64_t resent_ = 0;

  // Receiving.
  bool unreliableFirst_ = false;
  size_t lastOverhead_ = 0;
  bool anyReceived_ = false;
  // Before anything arrives, the acknowledgement names 255, a datagram the other end sends
  // only after 255 others.
  uint8_t newestSeq_ = 255;
  uint8_t receivedBits_ = 0;
  bool ackOwed_ = false;  // a datagram with reliable items came since this end last sent
  int acksToSend_ = 0;    // datagrams still to carry the acknowledgement
  uint16_t nextDeliver_ = 0;
  std::vector<Slot> held_;             // kWindow slots once something arrives after a gap
  std::vector<uint8_t> reassembly_;    // the fragments of a long message so far
  bool reassembling_ = false;
  std::vector<uint8_t> expanded_;      // a same-type frame with its type put back
};

}  // namespace platform
