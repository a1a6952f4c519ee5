// What NetServer and NetClient share: addresses, reasons, the welcome packet, the wire cost
// estimate.
#include <arpa/inet.h>

#include <algorithm>

#include <enet/enet.h>
#include <fmt/format.h>

#include "platform/log.h"
#include "platform/networking/message.h"
#include "platform/networking/transport.h"
#include "platform/networking/transport_detail.h"

namespace platform {

std::string NetAddress::ToString() const {
  return fmt::format("{}.{}.{}.{}:{}", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF,
                     port);
}

std::optional<NetAddress> NetAddress::Parse(std::string_view ipv4Literal, uint16_t port) {
  char text[INET_ADDRSTRLEN] = {};
  if (ipv4Literal.empty() || ipv4Literal.size() >= sizeof text) return std::nullopt;
  ipv4Literal.copy(text, ipv4Literal.size());
  in_addr parsed{};
  if (inet_pton(AF_INET, text, &parsed) != 1) return std::nullopt;
  // inet_pton writes network byte order; ntohl restores the host order that ToString shifts apart.
  return NetAddress{ntohl(parsed.s_addr), port};
}

const char* ToString(DisconnectReason reason) {
  switch (reason) {
    case DisconnectReason::Normal: return "normal";
    case DisconnectReason::Timeout: return "timeout";
    case DisconnectReason::ServerFull: return "server full";
    case DisconnectReason::Kicked: return "kicked";
    case DisconnectReason::ProtocolMismatch: return "protocol mismatch";
    case DisconnectReason::AddressLimit: return "address limit";
  }
  return "?";
}

// With an mtu of 1400, 100 reliable bytes cost 28 + 4 + 6 + 100 = 138 forward and one 38-byte
// acknowledgement back. An empty payload still costs its headers.
WireCost EstimateWireCost(NetChannel channel, size_t payloadBytes, uint32_t mtu) {
  // Sizes from enet/protocol.h: ENetProtocolHeader is 4 bytes, 2 without its sentTime field
  // (sent only when the datagram holds a command that must be acknowledged);
  // ENetProtocolSendReliable 6, ENetProtocolSendUnreliable 8, ENetProtocolSendFragment 24,
  // ENetProtocolAcknowledge 8.
  constexpr uint64_t kIpUdp = 20 + 8;
  constexpr uint64_t kHeaderTimed = 4;
  constexpr uint64_t kHeaderUntimed = 2;
  constexpr uint64_t kReliable = 6;
  constexpr uint64_t kUnreliable = 8;
  constexpr uint64_t kFragment = 24;
  constexpr uint64_t kAckDatagram = kIpUdp + kHeaderUntimed + 8;

  if (mtu < 576) mtu = 576;  // ENet's floor (ENET_PROTOCOL_MINIMUM_MTU)
  // The timed header is subtracted for both channels, so the split point doesn't depend on
  // reliability. The floor above also keeps this unsigned subtraction from wrapping.
  const uint64_t fragmentBytes = mtu - kHeaderTimed - kFragment;
  const bool reliable = channel == NetChannel::Reliable;
  const uint64_t header = reliable ? kHeaderTimed : kHeaderUntimed;
  const uint64_t payload = payloadBytes;
  WireCost cost;
  if (payload <= fragmentBytes) {
    cost.forward = kIpUdp + header + (reliable ? kReliable : kUnreliable) + payload;
    cost.reverse = reliable ? kAckDatagram : 0;
  } else {
    // Rounds up: at mtu 1400 a fragment carries 1372 bytes, so 3000 bytes need 3. Unreliable, that
    // is 3 * (28 + 2 + 24) + 3000 = 3162 bytes.
    const uint64_t fragments = (payload + fragmentBytes - 1) / fragmentBytes;
    cost.forward = fragments * (kIpUdp + header + kFragment) + payload;
    cost.reverse = reliable ? fragments * kAckDatagram : 0;
  }
  return cost;
}

namespace net_detail {

// The shift by one keeps 0 free; DecodeReason lists the shifted values by hand, so both must
// change together when a reason is added or reordered.
uint32_t EncodeReason(DisconnectReason reason) { return static_cast<uint32_t>(reason) + 1; }

DisconnectReason DecodeReason(uint32_t code) {
  switch (code) {
    case 0: return DisconnectReason::Timeout;
    case 1: return DisconnectReason::Normal;
    case 2: return DisconnectReason::Timeout;
    case 3: return DisconnectReason::ServerFull;
    case 4: return DisconnectReason::Kicked;
    case 5: return DisconnectReason::ProtocolMismatch;
    case 6: return DisconnectReason::AddressLimit;
    default: return DisconnectReason::Normal;
  }
}

void EncodeWelcome(ConnectionId id, uint8_t out[kWelcomeBytes]) {
  out[0] = 'W';
  out[1] = kTransportVersion;
  // Low byte first: id 0x0102 is written as 0x02, 0x01.
  out[2] = static_cast<uint8_t>(id & 0xFF);
  out[3] = static_cast<uint8_t>(id >> 8);
}

bool DecodeWelcome(std::span<const uint8_t> bytes, ConnectionId& id) {
  if (bytes.size() != kWelcomeBytes || bytes[0] != 'W' || bytes[1] != kTransportVersion) return false;
  id = static_cast<ConnectionId>(bytes[2] | (bytes[3] << 8));
  // A well-formed packet carrying kNoConnection is refused too, but `id` has been overwritten by
  // then, so use it only when this returns true.
  return id != kNoConnection;
}

bool SocketHasData(_ENetHost* host) {
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
  // Success alone isn't enough: the wait also returns 0 when it times out, with the receive bit
  // cleared.
  return enet_socket_wait(host->socket, &condition, 0) == 0 && (condition & ENET_SOCKET_WAIT_RECEIVE) != 0;
}

// A third of the timeout, held within 10 to 4000 ms: 9000 gives 3000, 15000 gives 4000.
uint32_t PiggybackPingMs(uint32_t timeoutMs) { return std::min<uint32_t>(4000, std::max<uint32_t>(10, timeoutMs / 3)); }


void LogLimiter::Warn(std::string_view message, double intervalSeconds) {
  const double now = NetNowSeconds();
  // lastLog_ starts far in the past, so the first call gets through. Calls at 0, 1, 2 and 6 s with
  // a 5 s interval log at 0 and at 6, the latter reporting 2 suppressed.
  if (now - lastLog_ < intervalSeconds) {
    ++suppressed_;
    return;
  }
  if (suppressed_ > 0) {
    LogWarning(fmt::format("{} ({} similar lines suppressed)", message, suppressed_));
  } else {
    LogWarning(message);
  }
  // Moves only when a line is written, so a steady flood still logs once per interval instead of
  // silencing itself.
  lastLog_ = now;
  suppressed_ = 0;
}

// ENet calls this when a packet we sent is released (sent, or acknowledged if reliable): it
// takes the packet's bytes off the queued-bytes counter its user data points at.
void ENET_CALLBACK OnPacketReleased(ENetPacket* packet) {
  auto* queued = static_cast<uint32_t*>(packet->userData);
  // The same size SendCounted added; the clamp stops at zero rather than wrapping to a huge count.
  const auto bytes = static_cast<uint32_t>(packet->dataLength);
  *queued = *queued > bytes ? *queued - bytes : 0;
}

// ENet keeps the address of `queued` inside the packet, so the counter must stay alive and in
// place until every packet counted in it is released.
bool SendCounted(_ENetPeer* peer, NetChannel channel, std::span<const uint8_t> bytes, uint32_t& queued) {
  const uint32_t flags =
      channel == NetChannel::Reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
  ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), flags);
  if (packet == nullptr) return false;
  // Callback, user data and count are set before the send, so a refused packet is uncounted by the
  // same path as a delivered one.
  packet->freeCallback = &OnPacketReleased;
  packet->userData = &queued;
  queued += static_cast<uint32_t>(bytes.size());
  if (enet_peer_send(peer, static_cast<uint8_t>(channel), packet) != 0) {
    enet_packet_destroy(packet);  // its release callback takes the bytes off again
    return false;
  }
  return true;
}

void CapResendWaits(_ENetHost* host) {
  for (size_t i = 0; i < host->peerCount; ++i) {
    ENetPeer& peer = host->peers[i];
    const bool handshake = peer.state == ENET_PEER_STATE_CONNECTING || peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
    // Peers in other states keep ENet's own timing. The empty check also guards the read of the
    // list's front further down.
    if ((!handshake && peer.state != ENET_PEER_STATE_CONNECTED) || enet_list_empty(&peer.sentReliableCommands)) continue;
    // A 50 ms round trip with variance 10 gives 90, so the cap is 180 ms; 20 with variance 5 gives
    // 40, and the doubled 80 is raised to 100.
    const uint32_t first = peer.roundTripTime + 4 * peer.roundTripTimeVariance;
    const uint32_t cap =
        handshake ? kHandshakeResendWaitMs : std::clamp<uint32_t>(2 * first, kMinResendWaitMs, kMaxResendWaitMs);
    for (ENetListIterator it = enet_list_begin(&peer.sentReliableCommands); it != enet_list_end(&peer.sentReliableCommands);
         it = enet_list_next(it)) {
      // The cast works because the list node is the first member of ENetOutgoingCommand.
      auto* command = reinterpret_cast<ENetOutgoingCommand*>(it);
      // Only ever shortens a wait, so repeating the pass is harmless; ENet's next doubling is cut
      // back by the next call.
      command->roundTripTimeout = std::min(command->roundTripTimeout, cap);
    }
    // ENet looks at its resends again only at nextTimeout, set from the oldest command.
    const auto* oldest = reinterpret_cast<const ENetOutgoingCommand*>(enet_list_front(&peer.sentReliableCommands));
    const uint32_t due = oldest->sentTime + oldest->roundTripTimeout;
    // The signed difference orders times across the 32-bit wrap: due 5 against nextTimeout
    // 0xFFFFFFFB gives +10, so it counts as later and nothing changes.
    if (static_cast<int32_t>(due - peer.nextTimeout) < 0) peer.nextTimeout = due;  // wraps with ENet's clock
  }
}

void FlushAndCount(_ENetHost* host, HostTraffic& measured) {
  // Flushing first puts the datagrams it sends into the totals read below.
  enet_host_flush(host);
  measured.datagramsSent += host->totalSentPackets;
  measured.datagramsReceived += host->totalReceivedPackets;
  measured.udpPayloadBytesSent += host->totalSentData;
  measured.udpPayloadBytesReceived += host->totalReceivedData;
  // Zeroing after the additions keeps the next call from counting the same traffic twice.
  host->totalSentPackets = host->totalReceivedPackets = host->totalSentData = host->totalReceivedData = 0;
}

}  // namespace net_detail
}  // namespace platform
