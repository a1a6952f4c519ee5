// Networking basics shared by the wire, message and transport layers: connection ids,
// channels and the size caps that every layer of platform/networking agrees on.
//
// Ownership: plain values only; nothing here owns memory.
// Lifetime: constants and small value types, usable at any time.
// Threading: none of its own; the layers that use these run on the main thread only.
// Call order: none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Names one connection on a host for as long as that connection lives. Ids are small
// (0 .. NetServer::connectionIdLimit() - 1) so per-connection tables can be flat arrays; an
// id is handed out again only after its connection has been reported closed, oldest-freed
// first, so a late message can rarely be mistaken for the next owner's.
using ConnectionId = uint16_t;

// The host's own client, living in the same process and connected through memory.
inline constexpr ConnectionId kLocalConnection = 0;
// "No connection": Broadcast's `except` when nobody is left out, a client not connected.
inline constexpr ConnectionId kNoConnection = 0xFFFF;

// The two delivery modes. The numeric value is the ENet channel number.
enum class NetChannel : uint8_t {
  Reliable = 0,    // reliable and ordered: spawns, state changes, commands, remote calls
  Unreliable = 1,  // unreliable and sequenced (a late packet is dropped): poses
};
inline constexpr int kNetChannelCount = 2;

// Largest message (header + payload) that is sent or accepted: 64 KiB. Anything larger is
// refused on send and dropped with a logged reason on receive. A message this big is
// fragmented by ENet into about 48 datagrams; game messages stay far below it.
inline constexpr size_t kMaxMessageBytes = 64 * 1024;

// Hard cap on the byte length of one wire string (UTF-8 bytes, not characters).
inline constexpr size_t kMaxStringBytes = 1024;

}  // namespace platform
