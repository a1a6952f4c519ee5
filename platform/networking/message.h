// Message framing and dispatch, with a per-connection guard that bounds what a hostile or
// broken peer can cost the host in work, memory and log lines. Format and rules are below.
//
// Ownership: the dispatcher owns its handler table and one fixed-size guard record per
// connection slot, all allocated in the constructor; Dispatch() allocates nothing for a
// message that is handled (a dropped one pays for its log line).
// Lifetime: handlers run only inside Dispatch(). Call ResetConnection(id) when a connection
// opens, so it does not inherit the faults of the id's previous owner.
// Threading: main thread only. Call order: Register handlers, then Dispatch() from the
// transport's onReceive; never Register or Unregister from inside a handler.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "platform/networking/types.h"
#include "platform/networking/wire.h"

// Framing: one message = one transport packet (ENet keeps packet boundaries, so no length
// prefix is spent). The header is the message type as a packed integer: 1 byte for types
// below 128, 2 bytes up to kMaxMessageType. The payload follows and is read by the type's
// handler. Type 0 is never valid, so a zeroed buffer is caught.
//
// Dropped with a logged reason, and counted as a fault of the sender: a message over
// kMaxMessageBytes, an empty one, a bad header, an unknown type, a payload its handler could
// not read (truncated or malformed), bytes left after a handler registered as Exact, and
// anything over the connection's receive budget (token buckets on messages and on bytes).
// More than `faultLimit` faults within `faultWindowSeconds` call the kick handler (wire it to
// NetServer::Disconnect); the window then starts over. A request that reads well but is
// refused (CountFault) counts the same. Fault lines are logged at most kLoggedFaultsPerWindow
// times per connection and window; the next line logged says how many were left out.

namespace platform {

using MessageType = uint16_t;
// Valid types are 1..kMaxMessageType but kBatchMessageType; the handler table is a flat array.
inline constexpr MessageType kMaxMessageType = 255;
inline constexpr int kLoggedFaultsPerWindow = 3;

// Starts a message in a reused writer: Clear() and write the header for `type`.
void WriteMessageHeader(NetWriter& writer, MessageType type);

// Batching: one transport packet may carry many messages. Its header is then the reserved
// type kBatchMessageType (one byte) and its payload a run of frames, each a packed
// (length << 1 | same) and the message: whole (header included), or, with `same`, without
// its header, being of the type of the frame before. Frames are delivered in order as if each
// message had come alone: each counts against the sender's budget, and a frame that is cut
// short, empty without `same`, or `same` with no type before is a bad header that ends the
// batch. A batch never nests. A batch of one message is sent as that message
// alone (packet()). DispatchPacket() takes batches; Dispatch() does not.
inline constexpr MessageType kBatchMessageType = 127;

// A batch being filled (for one connection and one channel). Keeps its buffer, so filling
// and clearing it every network tick allocates nothing after warm-up.
class MessageBatch {
 public:
  MessageBatch() : MessageBatch(1536) {}
  explicit MessageBatch(size_t capacityBytes);
  bool empty() const { return count_ == 0; }
  int count() const { return count_; }
  // Bytes of the batch as it would be sent.
  size_t size() const { return writer_.size(); }
  // Bytes that appending a message of `messageBytes` adds.
  static size_t FrameBytes(size_t messageBytes);
  void Append(std::span<const uint8_t> message);
  std::span<const uint8_t> bytes() const { return writer_.bytes(); }
  // What to put on the wire: the batch, or its message alone when it holds just one.
  std::span<const uint8_t> packet() const { return count_ == 1 ? bytes().subspan(firstMessage_) : bytes(); }
  // The frames alone, without the batch header: what a DatagramChannel carries after its items.
  std::span<const uint8_t> frames() const { return bytes().subspan(1); }
  void Clear();

 private:
  NetWriter writer_;
  int count_ = 0;
  size_t firstMessage_ = 0;  // where the first message starts, after its frame length
  uint32_t lastType_ = 0;    // of the last message appended
};

// Whether a handler must consume the whole payload.
enum class MessageLength : uint8_t {
  Exact,          // bytes left after the handler returns make the message malformed
  AllowTrailing,  // the handler may leave bytes unread (e.g. a newer sender's extra fields)
};

enum class DispatchResult : uint8_t {
  Handled,
  OverBudget,     // the connection sent more messages or bytes than its budget allows
  Oversized,      // more than kMaxMessageBytes
  Empty,          // no bytes at all
  BadHeader,      // the type could not be read
  UnknownType,    // 0, above kMaxMessageType, or no handler registered
  Malformed,      // the handler's reads failed or it called NetReader::Fail()
  TrailingBytes,  // an Exact handler left bytes unread
  BadConnection,  // the id is outside the dispatcher's connection slots (a wiring mistake)
};
inline constexpr int kDispatchResultCount = 9;
const char* ToString(DispatchResult result);

struct DispatcherConfig {
  // One past the largest connection id that will be seen: NetServer::connectionIdLimit().
  // Costs (faultLimit + 1) * 8 + 48 bytes per slot. [1, 4096]
  int connectionSlots = 256;
  // More than `faultLimit` faults within `faultWindowSeconds` seconds kicks the connection.
  // faultLimit: [1, 1000]; faultWindowSeconds: > 0.
  int faultLimit = 10;
  double faultWindowSeconds = 10.0;
  // Receive budget per connection as two token buckets: sustained rate per second and burst
  // size. A tank client sends a few dozen messages a second; the defaults leave room for
  // bursts after a stall while cutting a flood off within a fraction of a second. A client
  // guarding against its host should use larger figures (the host sends more).
  double messagesPerSecond = 500.0;
  double messageBurst = 1000.0;
  double bytesPerSecond = 256.0 * 1024.0;
  double byteBurst = 512.0 * 1024.0;
};

class MessageDispatcher {
 public:
  // `from` is the sending connection; the reader starts after the header. A handler reads
  // every field first and acts only when reader.ok() (and, for Exact messages,
  // reader.Complete()) holds: the dispatcher logs and counts the fault afterwards but cannot
  // undo what a handler did with a prefix.
  using Handler = std::function<void(ConnectionId from, NetReader& reader)>;
  // Called when a connection exceeds the fault limit; `reason` is the logged explanation.
  using KickHandler = std::function<void(ConnectionId id, std::string_view reason)>;

  explicit MessageDispatcher(const DispatcherConfig& config = {});
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  // `name` appears in log lines. Fails (false, logged) for type 0, the batch type or above,
  // a type already registered, an empty handler, or a call from a handler.
  bool Register(MessageType type, std::string_view name, Handler handler,
                MessageLength length = MessageLength::Exact);
  bool Unregister(MessageType type);
  void SetKickHandler(KickHandler handler) { kick_ = std::move(handler); }

  // Checks the budget and the framing of one message, then runs the type's handler. `nowSeconds` is a
  // monotonic clock (NetNowSeconds() or the engine's real time); it drives the budget and
  // the fault window, so tests can pass a simulated time.
  DispatchResult Dispatch(ConnectionId from, std::span<const uint8_t> message, double nowSeconds);
  // A whole transport packet: a batch (each of its messages in turn, as Dispatch; the result
  // is the first failure that ends it, else Handled) or a single message.
  DispatchResult DispatchPacket(ConnectionId from, std::span<const uint8_t> packet, double nowSeconds);
  // A run of batch frames without the batch header (a datagram's unreliable messages).
  DispatchResult DispatchFrames(ConnectionId from, std::span<const uint8_t> frames, double nowSeconds);

  // Counts a refusal against `from` like a faulty message: `line` is logged (within the
  // connection's log allowance) and may lead to the kick. Handlers may call it.
  void CountFault(ConnectionId from, std::string_view line, double nowSeconds, LogLevel level = LogLevel::Warning);
  // The same for a refusal its caller logs itself: nothing is logged here; `what` names it
  // in the line that cuts the connection off.
  void CountLoggedElsewhere(ConnectionId from, std::string_view what, double nowSeconds);

  // Forgets the faults and refills the budget of `id`. Call when a connection opens.
  void ResetConnection(ConnectionId id);
  // Faults of `id` inside the current window.
  int FaultCount(ConnectionId id, double nowSeconds) const;
  // Messages seen so far, by result (index = DispatchResult value).
  const std::array<uint64_t, kDispatchResultCount>& counts() const { return counts_; }

  // What the handled messages cost, by type (header included), and what the batches around
  // them cost in framing (batch headers and frame lengths): where a peer's bytes go.
  struct Tally {
    std::array<uint64_t, kMaxMessageType + 1> messages{};
    std::array<uint64_t, kMaxMessageType + 1> bytes{};
    uint64_t framingBytes = 0;
  };
  const Tally& tally() const { return tally_; }
  // Adds framing that reached no handler (a datagram channel's header and item frames).
  void CountFraming(size_t bytes) { tally_.framingBytes += bytes; }

 private:
  struct Entry {
    Handler handler;
    std::string name;
    MessageLength length = MessageLength::Exact;
  };
  struct Guard {
    double messageTokens = 0.0;
    double byteTokens = 0.0;
    double lastRefill = 0.0;
    bool fresh = true;      // the next message refills both buckets to their burst size
    int faultHead = 0;      // ring of the last faultLimit + 1 fault times
    int faultCount = 0;
    double logWindowStart = -1e300;  // fault lines logged since then, and left out
    int logged = 0;
    uint64_t suppressed = 0;
  };

  DispatchResult Drop(ConnectionId from, DispatchResult result, double now, std::string_view detail);
  void Fault(ConnectionId from, double now, std::string_view line, std::string_view detail,
             LogLevel level = LogLevel::Warning);
  bool CheckConnection(ConnectionId from);
  DispatchResult DispatchOne(ConnectionId from, std::span<const uint8_t> message, double now);
  DispatchResult DispatchTyped(ConnectionId from, uint32_t type, std::span<const uint8_t> body, size_t wireBytes,
                               double now);
  DispatchResult DispatchBatch(ConnectionId from, NetReader& frames, size_t batchBytes, double now);
  bool Spend(Guard& guard, size_t bytes, double now);

  DispatcherConfig config_;
  std::array<Entry, kMaxMessageType + 1> handlers_;
  std::vector<Guard> guards_;
  std::vector<double> faultTimes_;  // connectionSlots * (faultLimit + 1)
  std::array<uint64_t, kDispatchResultCount> counts_{};
  Tally tally_;
  KickHandler kick_;
  bool dispatching_ = false;
  uint64_t kicks_ = 0;  // connections cut off so far
};

// Seconds on a monotonic clock with an arbitrary origin, for Dispatch().
double NetNowSeconds();

}  // namespace platform
