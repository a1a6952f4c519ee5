// The multiplayer layer's control messages (joining, claims, the peers list), each a struct
// with its writer and its reader side by side, so that the two can never drift apart. A reader
// returns false for a malformed message (a count or a length past its cap fails the
// NetReader; the dispatcher counts a failed or not wholly read message against the sender);
// it never trusts a count or a length.
// The replicated traffic (spawns, state, calls, poses) keeps its codecs in network_messages.h
// and network_pose.cpp. Internal to the networking layer (MigrationPeer is public).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/networking/reconnect_key.h"
#include "platform/networking/types.h"
#include "platform/networking/wire.h"

namespace platform {

// Another device of the match as the host sees it: its connection there and its IPv4 address.
struct MigrationPeer {
  ConnectionId connection = kNoConnection;
  uint32_t ipv4 = 0;
  friend bool operator==(const MigrationPeer&, const MigrationPeer&) = default;
};

namespace net_messages {

inline constexpr size_t kMaxExtraMessage = 1024;
inline constexpr int kMaxPlayerSlots = 8;
inline constexpr uint32_t kMaxPeers = 4096;

// kMsgScene, host -> client: the scene to load, and this host's challenge for this
// connection, which a claim from it signs (see reconnect_key.h).
struct SceneMessage {
  std::string name;
  uint64_t challenge = 0;
  void Write(NetWriter& w) const {
    w.WriteString(name);
    w.WriteU64(challenge);
  }
  bool Read(NetReader& r) {
    r.ReadString(name);
    challenge = r.ReadU64();
    return r.Complete();
  }
};

// kMsgAddPlayer, client -> host: a player for `slot`, with the game's own join message.
// `extra` points into the message read (or the caller's bytes when written).
struct AddPlayerMessage {
  uint8_t slot = 0;
  std::span<const uint8_t> extra;
  void Write(NetWriter& w) const {
    w.WriteU8(slot);
    w.WritePacked(static_cast<uint32_t>(extra.size()));
    w.WriteBytes(extra);
  }
  bool Read(NetReader& r) {
    slot = r.ReadU8();
    const uint32_t length = r.ReadPacked();
    if (!r.ok() || length > kMaxExtraMessage) {
      r.Fail();
      return false;
    }
    extra = r.ReadBytes(length);
    return r.Complete();
  }
};

// kMsgReconnect, client -> host: a claim of an earlier version, by a secret key the host had
// given the connection. Hosts no longer give out such keys (a host that saw one could reuse
// it): it is read only to be refused.
struct ReconnectMessage {
  uint32_t previousConnection = kNoConnection;
  uint64_t key = 0;
  void Write(NetWriter& w) const {
    w.WritePacked(previousConnection);
    w.WriteU64(key);
  }
  bool Read(NetReader& r) {
    previousConnection = r.ReadPacked();
    key = r.ReadU64();
    if (!r.Complete() || previousConnection > 0xFFFFu) {
      r.Fail();
      return false;
    }
    return true;
  }
};

// kMsgDeviceKey, client -> host: the device's owner key (before its first Ready), which the
// objects it will own carry to every client.
struct DeviceKeyMessage {
  OwnerKey key{};
  void Write(NetWriter& w) const { w.WriteBytes(key); }
  bool Read(NetReader& r) {
    const auto bytes = r.ReadBytes(key.size());
    if (!r.Complete()) {
      r.Fail();
      return false;
    }
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return true;
  }
};

// kMsgClaim, client -> host: the connection this device had at a lost host (or before its
// link broke), its owner key, and its signature of ClaimSigningBytes(this host's challenge
// for the sender, previousConnection).
struct ClaimMessage {
  uint32_t previousConnection = kNoConnection;
  OwnerKey key{};
  std::array<uint8_t, 64> signature{};
  void Write(NetWriter& w) const {
    w.WritePacked(previousConnection);
    w.WriteBytes(key);
    w.WriteBytes(signature);
  }
  bool Read(NetReader& r) {
    previousConnection = r.ReadPacked();
    const auto k = r.ReadBytes(key.size());
    const auto s = r.ReadBytes(signature.size());
    if (!r.Complete() || previousConnection > 0xFFFFu) {
      r.Fail();
      return false;
    }
    std::copy(k.begin(), k.end(), key.begin());
    std::copy(s.begin(), s.end(), signature.begin());
    return true;
  }
};

// kMsgPeers, host -> client: every remote connection that is ready and has an address.
struct PeersMessage {
  std::vector<MigrationPeer> peers;
  // The TCP port the host takes WebSocket players (pages) on, 0 for none: a device elected
  // to host after it listens there too, so that the pages of the match can follow.
  uint16_t hostWebSocketPort = 0;
  void Write(NetWriter& w) const {
    w.WritePacked(static_cast<uint32_t>(peers.size()));
    for (const MigrationPeer& p : peers) {
      w.WritePacked(p.connection);
      w.WriteU32(p.ipv4);
    }
    w.WritePacked(hostWebSocketPort);
  }
  bool Read(NetReader& r) {
    peers.clear();
    const uint32_t count = r.ReadPacked();
    if (!r.ok() || count > kMaxPeers) {
      r.Fail();
      return false;
    }
    peers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      MigrationPeer p;
      const uint32_t conn = r.ReadPacked();
      p.ipv4 = r.ReadU32();
      if (!r.ok() || conn == kLocalConnection || conn >= kNoConnection) {
        r.Fail();
        return false;
      }
      p.connection = static_cast<ConnectionId>(conn);
      peers.push_back(p);
    }
    const uint32_t webSocketPort = r.ReadPacked();
    if (!r.ok() || webSocketPort > 65535) {
      r.Fail();
      return false;
    }
    hostWebSocketPort = static_cast<uint16_t>(webSocketPort);
    if (!r.Complete()) {
      r.Fail();
      return false;
    }
    return true;
  }
};

}  // namespace net_messages
}  // namespace platform
