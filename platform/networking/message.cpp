/*
 * Packs outgoing messages into batches, and checks incoming ones before handing them to registered
 * handlers. MessageBatch leaves out a repeated type, which DispatchBatch restores from the frame
 * before. Messages pay from their connection's token buckets in Spend, then DispatchTyped runs the
 * handler and judges what it read. Refusals go through Drop to Fault, which caps log lines and
 * kicks a connection with too many recent faults. The public entry points check the connection id,
 * because the inner steps index guards_ unchecked.
 */
#include "platform/networking/message.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/log.h"

namespace platform {

void WriteMessageHeader(NetWriter& writer, MessageType type) {
  writer.Clear();
  writer.WritePacked(type);
}

MessageBatch::MessageBatch(size_t capacityBytes) : writer_(capacityBytes) { Clear(); }

size_t MessageBatch::FrameBytes(size_t messageBytes) {
  // The length goes out shifted left by one, to make room for the same-type flag, with seven bits
  // to a byte. 63 bytes give 126, so one length byte and 64 in all; 64 bytes give 128, so two and
  // 66 in all. Leaving the type out only makes a frame smaller.
  size_t lengthBytes = 1;
  for (size_t v = messageBytes << 1; v >= 0x80; v >>= 7) ++lengthBytes;
  return lengthBytes + messageBytes;
}

void MessageBatch::Append(std::span<const uint8_t> message) {
  NetReader header(message);
  const uint32_t type = header.ReadPacked();
  // A message of the same type as the one before leaves its type out.
  const bool same = count_ > 0 && header.ok() && type == lastType_;
  const std::span<const uint8_t> body = same ? message.subspan(header.position()) : message;
  // The low bit says that the type is left out, the rest is the body's length. A 5-byte message
  // with a one-byte type gives 5 << 1 = 10 when sent whole, and (4 << 1) | 1 = 9 when it repeats
  // the type before it.
  writer_.WritePacked(static_cast<uint32_t>(body.size() << 1) | (same ? 1u : 0u));
  if (count_ == 0) firstMessage_ = writer_.size();
  writer_.WriteBytes(body);
  // Zero after an unreadable header makes the next valid message carry its type, as DispatchBatch
  // has none to repeat either.
  lastType_ = header.ok() ? type : 0;
  ++count_;
}

void MessageBatch::Clear() {
  // A cleared batch still holds the batch type, so count_, not the writer's size, tells whether
  // messages wait.
  WriteMessageHeader(writer_, kBatchMessageType);
  count_ = 0;
  lastType_ = 0;
}

const char* ToString(DispatchResult result) {
  switch (result) {
    case DispatchResult::Handled: return "handled";
    case DispatchResult::OverBudget: return "over budget";
    case DispatchResult::Oversized: return "oversized";
    case DispatchResult::Empty: return "empty";
    case DispatchResult::BadHeader: return "bad header";
    case DispatchResult::UnknownType: return "unknown type";
    case DispatchResult::Malformed: return "malformed";
    case DispatchResult::TrailingBytes: return "trailing bytes";
    case DispatchResult::BadConnection: return "bad connection";
  }
  return "?";
}

double NetNowSeconds() {
  using Clock = std::chrono::steady_clock;
  // A steady clock does not jump when the system time is set; its zero point is arbitrary, so only
  // differences count.
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

namespace {

// Keeps a caller's configuration inside the documented ranges rather than failing later in
// odd ways (a zero burst would drop every message, a huge slot count would eat memory).
DispatcherConfig Sanitized(DispatcherConfig c) {
  const DispatcherConfig original = c;
  c.connectionSlots = std::clamp(c.connectionSlots, 1, 4096);
  c.faultLimit = std::clamp(c.faultLimit, 1, 1000);
  // Written as !(x > 0) so that NaN is replaced too, which x <= 0 would let through.
  if (!(c.faultWindowSeconds > 0.0)) c.faultWindowSeconds = 10.0;
  if (!(c.messagesPerSecond > 0.0)) c.messagesPerSecond = 500.0;
  if (!(c.bytesPerSecond > 0.0)) c.bytesPerSecond = 256.0 * 1024.0;
  c.messageBurst = std::max(c.messageBurst, 1.0);
  // A burst below one largest message would drop every large message forever.
  c.byteBurst = std::max(c.byteBurst, static_cast<double>(kMaxMessageBytes));
  if (c.connectionSlots != original.connectionSlots || c.faultLimit != original.faultLimit ||
      c.faultWindowSeconds != original.faultWindowSeconds ||
      c.messagesPerSecond != original.messagesPerSecond || c.bytesPerSecond != original.bytesPerSecond ||
      c.messageBurst != original.messageBurst || c.byteBurst != original.byteBurst) {
    LogWarning("MessageDispatcher: configuration out of range; clamped to the documented limits");
  }
  return c;
}

}  // namespace

// The sizes of guards_ and faultTimes_ come from config_, so it has to be declared before them.
// faultTimes_ holds the rings of all connections in one block: with a faultLimit of 3 a ring has 4
// slots, and connection 2 owns slots 8 to 11.
MessageDispatcher::MessageDispatcher(const DispatcherConfig& config)
    : config_(Sanitized(config)),
      guards_(static_cast<size_t>(config_.connectionSlots)),
      faultTimes_(static_cast<size_t>(config_.connectionSlots) * static_cast<size_t>(config_.faultLimit + 1), 0.0) {}

bool MessageDispatcher::Register(MessageType type, std::string_view name, Handler handler, MessageLength length) {
  // DispatchTyped holds a reference to an entry while its handler runs, so the table must not
  // change meanwhile; Unregister refuses likewise.
  if (dispatching_) {
    LogError(fmt::format("MessageDispatcher: cannot register '{}' from inside a handler", name));
    return false;
  }
  if (type == 0 || type == kBatchMessageType || type > kMaxMessageType) {
    LogError(fmt::format("MessageDispatcher: type {} for '{}' is outside 1..{} or the batch type {}", type, name,
                         kMaxMessageType, kBatchMessageType));
    return false;
  }
  if (!handler) {
    LogError(fmt::format("MessageDispatcher: empty handler for '{}'", name));
    return false;
  }
  Entry& entry = handlers_[type];
  if (entry.handler) {
    LogError(fmt::format("MessageDispatcher: type {} is already registered as '{}', refusing '{}'", type,
                         entry.name, name));
    return false;
  }
  entry.handler = std::move(handler);
  entry.name = std::string(name);
  entry.length = length;
  return true;
}

bool MessageDispatcher::Unregister(MessageType type) {
  if (dispatching_ || type == 0 || type == kBatchMessageType || type > kMaxMessageType || !handlers_[type].handler) {
    return false;
  }
  handlers_[type] = Entry{};
  return true;
}

void MessageDispatcher::ResetConnection(ConnectionId id) {
  if (id >= guards_.size()) return;
  guards_[id] = Guard{};
}

int MessageDispatcher::FaultCount(ConnectionId id, double nowSeconds) const {
  if (id >= guards_.size()) return 0;
  const Guard& guard = guards_[id];
  const int ringSize = config_.faultLimit + 1;
  const double* ring = &faultTimes_[static_cast<size_t>(id) * static_cast<size_t>(ringSize)];
  int inWindow = 0;
  // Walks back from the newest fault, which is in the slot before faultHead. Adding ringSize keeps
  // the index from going negative: with 4 slots and faultHead 1, k = 1, 2, 3 reads slots 0, 3, 2.
  for (int k = 1; k <= guard.faultCount; ++k) {
    const double t = ring[(guard.faultHead - k + ringSize) % ringSize];
    if (nowSeconds - t <= config_.faultWindowSeconds) ++inWindow;
  }
  return inWindow;
}

// Takes one message token and a byte token per byte, or nothing when either is short. Buckets
// refill with elapsed time up to their burst: at 500 messages per second, 0.01 s gives back 5
// tokens. A clock that stands still or goes back refills nothing.
bool MessageDispatcher::Spend(Guard& guard, size_t bytes, double now) {
  if (guard.fresh) {
    guard.fresh = false;
    guard.messageTokens = config_.messageBurst;
    guard.byteTokens = config_.byteBurst;
    guard.lastRefill = now;
  } else if (now > guard.lastRefill) {
    const double elapsed = now - guard.lastRefill;
    guard.messageTokens = std::min(config_.messageBurst, guard.messageTokens + elapsed * config_.messagesPerSecond);
    guard.byteTokens = std::min(config_.byteBurst, guard.byteTokens + elapsed * config_.bytesPerSecond);
    guard.lastRefill = now;
  }
  const double cost = static_cast<double>(bytes);
  if (guard.messageTokens < 1.0 || guard.byteTokens < cost) return false;
  guard.messageTokens -= 1.0;
  guard.byteTokens -= cost;
  return true;
}

DispatchResult MessageDispatcher::Drop(ConnectionId from, DispatchResult result, double now, std::string_view detail) {
  ++counts_[static_cast<size_t>(result)];
  Fault(from, now, fmt::format("Dropped message from connection {}: {}", from, detail), detail);
  return result;
}

void MessageDispatcher::CountFault(ConnectionId from, std::string_view line, double nowSeconds, LogLevel level) {
  if (from >= guards_.size()) return;
  Fault(from, nowSeconds, line, line, level);
}

// The empty line makes Fault count without logging or using up the log allowance; the text can
// still appear in the reason for a kick.
void MessageDispatcher::CountLoggedElsewhere(ConnectionId from, std::string_view what, double nowSeconds) {
  if (from >= guards_.size()) return;
  Fault(from, nowSeconds, std::string_view(), what, LogLevel::Warning);
}

void MessageDispatcher::Fault(ConnectionId from, double now, std::string_view line, std::string_view detail,
                              LogLevel level) {
  Guard& guard = guards_[from];
  // A peer decides how many faults it commits: its lines are capped per window.
  if (now - guard.logWindowStart > config_.faultWindowSeconds) {
    // The suppressed count is kept across windows, so the next logged line can tell how many were
    // left out before it.
    guard.logWindowStart = now;
    guard.logged = 0;
  }
  if (line.empty()) {
    // counted, not logged (the caller's error logging is off)
  } else if (guard.logged < kLoggedFaultsPerWindow) {
    ++guard.logged;
    if (guard.suppressed > 0) {
      Log(level, fmt::format("{} ({} similar lines of this connection left out)", line, guard.suppressed));
    } else {
      Log(level, line);
    }
    guard.suppressed = 0;
  } else {
    ++guard.suppressed;
  }

  const int ringSize = config_.faultLimit + 1;
  double* ring = &faultTimes_[static_cast<size_t>(from) * static_cast<size_t>(ringSize)];
  // With a faultLimit of 3 the ring has 4 slots: faults at 0, 2, 4 and 6 s fill it, and faultHead
  // is back at the 0 s slot. 6 - 0 is within a window of 10 s, so the fourth fault kicks; had it
  // come at 12 s, it would not.
  ring[guard.faultHead] = now;
  guard.faultHead = (guard.faultHead + 1) % ringSize;
  guard.faultCount = std::min(guard.faultCount + 1, ringSize);
  // With the ring full, the slot at faultHead holds the oldest of the last limit + 1 faults.
  if (guard.faultCount == ringSize && now - ring[guard.faultHead] <= config_.faultWindowSeconds) {
    // Another kick now takes a full ring of new faults, so messages still arriving do not kick
    // each time.
    guard.faultCount = 0;
    std::string reason = fmt::format("more than {} faulty messages within {} s (last: {})", config_.faultLimit,
                                     config_.faultWindowSeconds, detail);
    if (guard.suppressed > 0) reason += fmt::format("; {} fault lines left out", guard.suppressed);
    guard.suppressed = 0;
    LogWarning(fmt::format("Disconnecting connection {}: {}", from, reason));
    // Counted even without a kick_ callback: DispatchBatch compares it to notice that a frame cut
    // the connection off.
    ++kicks_;
    if (kick_) kick_(from, reason);
  }
}

bool MessageDispatcher::CheckConnection(ConnectionId from) {
  if (from < guards_.size()) return true;
  ++counts_[static_cast<size_t>(DispatchResult::BadConnection)];
  LogError(fmt::format("MessageDispatcher: connection {} is outside its {} slots; size connectionSlots to "
                       "the transport's connectionIdLimit()",
                       from, guards_.size()));
  return false;
}

DispatchResult MessageDispatcher::Dispatch(ConnectionId from, std::span<const uint8_t> message, double nowSeconds) {
  if (!CheckConnection(from)) return DispatchResult::BadConnection;
  return DispatchOne(from, message, nowSeconds);
}

DispatchResult MessageDispatcher::DispatchPacket(ConnectionId from, std::span<const uint8_t> packet, double nowSeconds) {
  if (!CheckConnection(from)) return DispatchResult::BadConnection;
  NetReader header(packet);
  const uint32_t type = packet.empty() ? 0 : header.ReadPacked();
  // A batch over the size cap is not opened: like an empty packet, it goes to DispatchOne and is
  // refused there.
  if (!packet.empty() && header.ok() && type == kBatchMessageType && packet.size() <= kMaxMessageBytes) {
    return DispatchBatch(from, header, packet.size(), nowSeconds);
  }
  return DispatchOne(from, packet, nowSeconds);
}

DispatchResult MessageDispatcher::DispatchFrames(ConnectionId from, std::span<const uint8_t> frames, double nowSeconds) {
  if (!CheckConnection(from)) return DispatchResult::BadConnection;
  if (frames.size() > kMaxMessageBytes) {
    return Drop(from, DispatchResult::Oversized, nowSeconds, fmt::format("{} bytes of frames", frames.size()));
  }
  NetReader reader(frames);
  return DispatchBatch(from, reader, frames.size(), nowSeconds);
}

// The frames of a batch each pay their own budget, so a batch is no way around it; the
// batch itself costs nothing more.
DispatchResult MessageDispatcher::DispatchBatch(ConnectionId from, NetReader& frames, size_t batchBytes, double now) {
  if (frames.remaining() == 0) return Drop(from, DispatchResult::Empty, now, "empty batch");
  tally_.framingBytes += frames.position();
  uint32_t previousType = 0;
  while (frames.remaining() > 0) {
    const size_t frameStart = frames.position();
    const uint32_t head = frames.ReadPacked();
    const uint32_t length = head >> 1;
    const bool same = (head & 1u) != 0;
    tally_.framingBytes += frames.position() - frameStart;
    // Length 0 is valid only with the same-type flag, for a message without payload. After a bad
    // head the start of the next frame is unknown, so the rest of the batch is given up.
    if (!frames.ok() || (length == 0 && !same) || (same && previousType == 0) || length > frames.remaining()) {
      return Drop(from, DispatchResult::BadHeader, now,
                  fmt::format("a batch of {} bytes with a frame that is cut short, empty or of no earlier type",
                              batchBytes));
    }
    const std::span<const uint8_t> message = frames.ReadBytes(length);
    const uint64_t kicksBefore = kicks_;
    DispatchResult result;
    if (same) {
      // A frame without its type must skip DispatchOne, which would read a header from its body,
      // so it pays its budget here.
      result = Spend(guards_[from], length, now) ? DispatchTyped(from, previousType, message, length, now)
                                                 : Drop(from, DispatchResult::OverBudget, now, "over its receive budget");
    } else {
      NetReader inner(message);
      previousType = inner.ReadPacked();
      if (previousType == kBatchMessageType) {
        return Drop(from, DispatchResult::UnknownType, now, "a batch inside a batch");
      }
      if (!inner.ok()) previousType = 0;
      result = DispatchOne(from, message, now);
    }
    // Over budget, or cut off by this message: the rest of the batch is not handled.
    if (result == DispatchResult::OverBudget || kicks_ != kicksBefore) return result;
  }
  // Also returned when frames were dropped as malformed or unknown: those are counted on their
  // own, and the frames after them still run.
  return DispatchResult::Handled;
}

DispatchResult MessageDispatcher::DispatchOne(ConnectionId from, std::span<const uint8_t> message, double nowSeconds) {
  // Paid before any other check, so refused messages cost budget as well. A message larger than
  // the byte tokens left is reported as over budget even when it also breaks the size cap.
  if (!Spend(guards_[from], message.size(), nowSeconds)) {
    return Drop(from, DispatchResult::OverBudget, nowSeconds,
                fmt::format("over its receive budget ({} messages/s, {} bytes/s)", config_.messagesPerSecond,
                            config_.bytesPerSecond));
  }
  if (message.size() > kMaxMessageBytes) {
    return Drop(from, DispatchResult::Oversized, nowSeconds,
                fmt::format("{} bytes, over the {}-byte cap", message.size(), kMaxMessageBytes));
  }
  if (message.empty()) return Drop(from, DispatchResult::Empty, nowSeconds, "empty message");

  NetReader header(message);
  const uint32_t type = header.ReadPacked();
  if (!header.ok()) return Drop(from, DispatchResult::BadHeader, nowSeconds, "unreadable message header");
  return DispatchTyped(from, type, message.subspan(header.position()), message.size(), nowSeconds);
}

// `wireBytes`: what the message cost in its packet (its header is left out of a frame that
// repeats the type before it).
DispatchResult MessageDispatcher::DispatchTyped(ConnectionId from, uint32_t type, std::span<const uint8_t> body,
                                                size_t wireBytes, double nowSeconds) {
  if (type == 0 || type == kBatchMessageType || type > kMaxMessageType || !handlers_[type].handler) {
    return Drop(from, DispatchResult::UnknownType, nowSeconds,
                fmt::format("unknown message type {} ({} bytes)", type, wireBytes));
  }

  const Entry& entry = handlers_[type];
  NetReader payload(body);
  dispatching_ = true;
  entry.handler(from, payload);
  dispatching_ = false;

  // Checked only after the handler ran, so what it did with a short payload stands: handlers have
  // to check the reader before they act on its values.
  if (!payload.ok()) {
    return Drop(from, DispatchResult::Malformed, nowSeconds,
                fmt::format("malformed payload for '{}' ({} bytes)", entry.name, wireBytes));
  }
  // Handlers registered as Exact must read the payload to its end; for the others, leftover bytes
  // are accepted.
  if (entry.length == MessageLength::Exact && payload.remaining() > 0) {
    return Drop(from, DispatchResult::TrailingBytes, nowSeconds,
                fmt::format("{} trailing bytes after '{}'", payload.remaining(), entry.name));
  }
  ++counts_[static_cast<size_t>(DispatchResult::Handled)];
  ++tally_.messages[type];
  tally_.bytes[type] += wireBytes;
  return DispatchResult::Handled;
}

}  // namespace platform
