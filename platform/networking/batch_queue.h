// How one message joins the batch a link sends at its next network tick: messages gather in
// a MessageBatch (message.h) per channel until the tick, when the batch leaves as one packet.
// A reliable batch may grow to the largest message (ENet splits it into fragments); an
// unreliable one stays inside one datagram, since a lost fragment would lose all of it.
// Internal to the networking layer. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/networking/message.h"
#include "platform/networking/types.h"

namespace platform {

inline constexpr size_t kUnreliableBatchBytes = 1200;

// Adds `message` to `batch`, which is sent on `channel`: the batch goes first when the message
// would not fit, and a message too big for any batch goes alone, still in order. `send(channel,
// bytes)` puts one packet on the wire.
template <class SendFn>
void QueueInBatch(MessageBatch& batch, NetChannel channel, std::span<const uint8_t> message, SendFn send) {
  const size_t limit = channel == NetChannel::Reliable ? kMaxMessageBytes : kUnreliableBatchBytes;
  const size_t frame = MessageBatch::FrameBytes(message.size());
  if (!batch.empty() && batch.size() + frame > limit) {
    send(channel, batch.packet());
    batch.Clear();
  }
  if (batch.size() + frame > limit) {
    send(channel, message);
    return;
  }
  batch.Append(message);
}

}  // namespace platform
