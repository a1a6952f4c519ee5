// Internal to platform/networking: what NetServer and NetClient share and the game never
// sees: the in-memory link of the host's own client, the reason codes and welcome packet
// carried by ENet, and small helpers. No ENet types here (they stay in the .cpp files).
//
// Ownership: a LocalLink is shared (shared_ptr) by the server and the local client, so
// either may be destroyed first; each side marks itself closed and the other notices on its
// next Service().
// Threading: main thread only, like the transport.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/networking/transport.h"

// ENet's host and peer; only the transport's .cpp files see them.
struct _ENetHost;
struct _ENetPeer;

namespace platform::net_detail {

// Queues `bytes` to `peer` on `channel` as one packet whose size counts in `queued` until ENet
// releases it. False (nothing queued, counter unchanged) when ENet refuses it.
bool SendCounted(_ENetPeer* peer, NetChannel channel, std::span<const uint8_t> bytes, uint32_t& queued);

// Flushes what the host queued and moves ENet's 32-bit traffic counters (meant to be reset
// by their user) into the 64-bit totals of `measured`.
void FlushAndCount(_ENetHost* host, HostTraffic& measured);

// ENet doubles its wait before each resend of a reliable command, without bound: on a lossy
// link a command lost three or four times in a row (several times a minute per player at
// 10 % loss) holds every later one on its channel for 3 to 6 s. This caps the wait of each
// command in flight at twice ENet's first resend time (within kMaxResendWaitMs), so a held
// channel frees within about a second. Game traffic is a few KB/s: the extra resends are
// cheap. A handshake's requests and answers, sent before any round trip is known, are
// resent every kHandshakeResendWaitMs, so that a handshake gets about eight chances within
// the host's handshake timeout instead of four. Call after each enet_host_service pass,
// before the flush.
inline constexpr uint32_t kMinResendWaitMs = 100;
inline constexpr uint32_t kMaxResendWaitMs = 1000;
inline constexpr uint32_t kHandshakeResendWaitMs = 500;
void CapResendWaits(_ENetHost* host);

inline bool InRange(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }


// Version of this transport's own bytes (the welcome packet, the WebSocket link's records);
// part of every handshake.
inline constexpr uint8_t kTransportVersion = 3;

// ENet disconnect data. 0 is what ENet itself reports for a timeout, so no reason uses it.
uint32_t EncodeReason(DisconnectReason reason);
// Unknown codes (from a foreign peer) read as Normal.
DisconnectReason DecodeReason(uint32_t code);

// First packet from host to client on the reliable channel, before any game data:
// 'W', kTransportVersion, connection id (u16 LE). The client reports onConnect only after
// it, so a refusal (full, wrong protocol) never looks like a connection that then dropped.
inline constexpr size_t kWelcomeBytes = 4;
void EncodeWelcome(ConnectionId id, uint8_t out[kWelcomeBytes]);
bool DecodeWelcome(std::span<const uint8_t> bytes, ConnectionId& id);

// Whether the host's socket has a datagram waiting (a poll with no wait).
bool SocketHasData(_ENetHost* host);

// A host sends its clients nothing reliable in play (each tick is one unreliable datagram),
// so ENet would ping in datagrams of their own, each answered by one: instead
// a ping rides a tick's datagram this often, and ENet's own ping (twice as far apart) only
// fills in when the ticks stop. A dead peer is still found within about 1.3 timeouts.
uint32_t PiggybackPingMs(uint32_t timeoutMs);

// Logs `message` at most once per `intervalSeconds` for the owner of this limiter, with a
// count of the lines skipped in between. For faults a remote peer can trigger at will.
class LogLimiter {
 public:
  void Warn(std::string_view message, double intervalSeconds = 5.0);

 private:
  double lastLog_ = -1e300;
  uint64_t suppressed_ = 0;
};

// A bounded FIFO of packets in one direction. Records are [u32 length][u8 channel][bytes]
// in a flat buffer; two buffers are swapped on Drain so packets pushed by a callback during
// delivery wait for the next Drain and never move the bytes being delivered. Both keep their
// capacity, so a steady exchange stops allocating once the largest frame has been seen.
class LocalQueue {
 public:
  explicit LocalQueue(size_t capacityBytes) : capacity_(capacityBytes) {}

  // False (nothing queued) when the queue would exceed its capacity.
  bool Push(NetChannel channel, std::span<const uint8_t> bytes) {
    const size_t need = kRecordHeader + bytes.size();
    if (pending_.size() + need > capacity_) return false;
    const size_t at = pending_.size();
    pending_.resize(at + need);
    const auto length = static_cast<uint32_t>(bytes.size());
    std::memcpy(&pending_[at], &length, sizeof length);
    pending_[at + 4] = static_cast<uint8_t>(channel);
    std::memcpy(&pending_[at + kRecordHeader], bytes.data(), bytes.size());
    return true;
  }

  // Calls deliver(channel, bytes) for each queued packet in order; stops early (dropping the
  // rest) when it returns false, which it does once the link has closed.
  template <class Deliver>
  void Drain(Deliver&& deliver) {
    delivering_.swap(pending_);
    size_t at = 0;
    while (at < delivering_.size()) {
      uint32_t length = 0;
      std::memcpy(&length, &delivering_[at], sizeof length);
      const auto channel = static_cast<NetChannel>(delivering_[at + 4]);
      if (!deliver(channel, std::span<const uint8_t>(&delivering_[at + kRecordHeader], length))) break;
      at += kRecordHeader + length;
    }
    delivering_.clear();
  }

 private:
  static constexpr size_t kRecordHeader = 5;
  std::vector<uint8_t> pending_;
  std::vector<uint8_t> delivering_;
  size_t capacity_;
};

struct LocalLink {
  explicit LocalLink(size_t capacityBytes) : toServer(capacityBytes), toClient(capacityBytes) {}
  LocalQueue toServer;
  LocalQueue toClient;
  bool serverOpen = true;
  bool clientOpen = true;
  // What the client is told when the server side closes: Kicked or Normal.
  DisconnectReason serverCloseReason = DisconnectReason::Normal;
};

}  // namespace platform::net_detail
