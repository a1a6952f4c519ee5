// A client's commands to its host, carried in its unreliable datagrams and numbered, so that
// no datagram of the link needs a transport acknowledgement of its own.
//
// A reliable message costs a transport acknowledgement that leaves the host in a datagram
// of its own, since the host's batches go at the network tick and the message arrives in
// between: about 40 bytes at the IP level for every datagram of commands. Instead, each
// command gets a sequence number (one byte, wrapping), rides the next upstream datagram
// behind a marker naming the number of the first command that follows, and goes again (with
// every later one) until the host's acknowledgement, the newest number it has run, sent at
// its next tick, arrives.
// The host runs each number once, in order; the transport delivers unreliable datagrams of a
// channel in order or not at all, so a number seen again is a copy.
//
// Ownership: each side owns its half; buffers are kept, so steady use allocates nothing.
// Threading: main thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Whether command number `a` comes after `b` (numbers wrap at 256; the window of commands
// in flight is far smaller than half of that).
inline bool CommandSeqAfter(uint8_t a, uint8_t b) { return static_cast<int8_t>(a - b) > 0; }

class CommandSender {
 public:
  // Commands not yet acknowledged, at most: past that, the oldest is given up (a host that
  // acknowledges nothing for this long is lost anyway).
  static constexpr size_t kMaxPending = 64;

  // Takes a whole command message (header included). Returns false when the oldest pending
  // command had to be given up to make room.
  bool Queue(std::span<const uint8_t> message) {
    bool kept = true;
    if (count_ == kMaxPending) {
      PopFront();
      kept = false;
    }
    Pending& p = ring_[(head_ + count_) % kMaxPending];
    p.seq = next_++;
    p.sentAt = -1.0;
    p.sends = 0;
    p.bytes.assign(message.begin(), message.end());
    ++count_;
    return kept;
  }

  // Whether a datagram sent at `now` would carry commands: when one was never sent, or the
  // oldest has had time to be acknowledged.
  bool HasDue(double now) const {
    if (count_ == 0) return false;
    return At(count_ - 1).sentAt < 0.0 || now - At(0).sentAt >= resendAfter();
  }

  // When commands are due at `now`: calls marker(seq of the oldest pending) and then
  // message(bytes) for every pending command, oldest first, and marks them sent. A datagram
  // always carries the whole run from the oldest unacknowledged command on, so that the host,
  // which runs only numbers after the newest it ran, never sees a later command before an
  // earlier one that was lost.
  template <class Marker, class Message>
  void WriteDue(double now, Marker marker, Message message) {
    if (!HasDue(now)) return;
    marker(At(0).seq);
    for (size_t i = 0; i < count_; ++i) {
      Pending& p = At(i);
      message(std::span<const uint8_t>(p.bytes));
      p.sentAt = now;
      ++p.sends;
    }
  }

  // The host has run every command up to `seq`. Commands sent once give a round-trip sample.
  void Acknowledge(uint8_t seq, double now) {
    while (count_ > 0 && !CommandSeqAfter(At(0).seq, seq)) {
      const Pending& p = At(0);
      if (p.sends == 1 && p.sentAt >= 0.0) roundTrip_ += (std::max(0.0, now - p.sentAt) - roundTrip_) * 0.125;
      PopFront();
    }
  }

  // A new link: nothing pending is for its host, and numbering starts over.
  void Reset() {
    head_ = count_ = 0;
    next_ = 0;
  }

  size_t pending() const { return count_; }
  // Time before a copy is sent again: the smoothed round trip with room for the host's tick.
  void SetTickSeconds(double tick) { tick_ = tick; }
  double resendAfter() const { return 1.5 * roundTrip_ + tick_; }

 private:
  struct Pending {
    uint8_t seq = 0;
    double sentAt = -1.0;
    int sends = 0;
    std::vector<uint8_t> bytes;
  };
  Pending& At(size_t i) { return ring_[(head_ + i) % kMaxPending]; }
  const Pending& At(size_t i) const { return ring_[(head_ + i) % kMaxPending]; }
  void PopFront() {
    head_ = (head_ + 1) % kMaxPending;
    --count_;
  }

  std::array<Pending, kMaxPending> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  uint8_t next_ = 0;
  double roundTrip_ = 0.2;  // seconds; a first guess until acknowledgements measure it
  double tick_ = 0.05;
};

// The host's half, one per connection: which numbers have run, and what to acknowledge.
struct CommandReceiver {
  bool any = false;        // a numbered command has arrived on this connection
  uint8_t last = 0;        // the newest number run
  bool inRun = false;      // the datagram being read has named the next command's number
  uint8_t next = 0;        // that number
  bool ackDue = false;     // numbered commands arrived since the last acknowledgement

  // A marker: the commands that follow in this datagram are numbered from `seq` on.
  void Mark(uint8_t seq) {
    inRun = true;
    next = seq;
    ackDue = true;
  }
  // A datagram ends: a command of a later one without a marker is not numbered.
  void EndDatagram() { inRun = false; }
  // For the command being read: whether to run it (an unnumbered one always runs).
  bool Accept() {
    if (!inRun) return true;
    const uint8_t seq = next++;
    if (any && !CommandSeqAfter(seq, last)) return false;  // a copy of one already run
    any = true;
    last = seq;
    return true;
  }
};

}  // namespace platform
