// Transport: NetServer (the authoritative host's end) and NetClient (a player's end), on
// ENet over UDP/IPv4, plus the in-memory local connection of the host's own client (id 0).
// Index: NetAddress, DisconnectReason, NetTraffic, HostTraffic, EstimateWireCost, NetEvents,
// NetServerConfig + NetServer, NetClientConfig + NetClient. Delivery and events: below.
//
// Ownership: each object owns its ENet host and socket (pimpl: no library header leaks).
// Byte spans passed to onReceive are valid during the callback only.
// Lifetime: Stop() and the destructors close every connection without callbacks. Never
// destroy a NetServer or NetClient from inside one of its own callbacks.
// Threading: main thread only; ENet is driven only from these objects.
// Call order per frame: Service() (receive, deliver, send), game logic that calls Send /
// Broadcast, then Flush() (or the next Service()) puts those packets on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/networking/types.h"

// Delivery: channel Reliable (reliable, ordered) and channel Unreliable (sequenced: a late
// or repeated packet is dropped). One Send() = one packet at the receiver, byte for byte; framing inside
// it belongs to message.h. The local connection is reliable and ordered on both channels and
// goes through the same callbacks as a socket connection, one Service() later.
//
// Events: Service() drains the socket and the local queues and calls the NetEvents callbacks
// on the caller's thread. Every onConnect is followed by exactly one onDisconnect for that id,
// always from inside Service(), also when this side closed the connection (Disconnect() only
// requests it: callbacks never run re-entrantly inside a call).

namespace platform {

namespace net_detail {
struct LocalLink;
}

// An IPv4 endpoint. `ipv4` is in host byte order (127.0.0.1 = 0x7F000001).
struct NetAddress {
  uint32_t ipv4 = 0;
  uint16_t port = 0;
  // "a.b.c.d:port"
  std::string ToString() const;
  // Parses a dotted IPv4 literal; no name lookup (it would block the main thread).
  static std::optional<NetAddress> Parse(std::string_view ipv4Literal, uint16_t port);
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// Which transport carries a connection.
enum class NetLink : uint8_t { Local, Enet, WebSocket };

enum class DisconnectReason : uint8_t {
  Normal,            // closed on purpose: Disconnect() by the client, Stop() of the host
  Timeout,           // nothing acknowledged within the timeout, or a connect got no answer
  ServerFull,        // refused: the host had no free connection slot
  Kicked,            // the host closed this connection (NetServer::Disconnect, misbehaviour,
                     // or a send backlog it would not keep growing)
  ProtocolMismatch,  // the other side speaks another protocolId or transport version
  AddressLimit,      // refused: the host has as many connections from that address as it
                     // takes (maxConnectionsPerAddress); others may still get in
};
const char* ToString(DisconnectReason reason);

// Per-connection counters, from the start of the connection. Payload bytes are exactly what
// Send() was given / onReceive delivered. Wire bytes are an estimate (EstimateWireCost) for
// socket connections and 0 for the local one; HostTraffic has the measured totals.
struct NetTraffic {
  uint64_t messagesSent = 0;
  uint64_t messagesReceived = 0;
  uint64_t payloadBytesSent = 0;
  uint64_t payloadBytesReceived = 0;
  uint64_t wireBytesSent = 0;      // includes acknowledgements this side sends
  uint64_t wireBytesReceived = 0;  // includes acknowledgements this side receives
  // For WebSocket connections the wire bytes are the kernel's counts at the IP level (TCP
  // payload plus 52 bytes per segment, retransmissions and acknowledgements included).
  uint32_t queuedBytes = 0;        // handed to ENet (or the socket) and not yet released
  uint32_t roundTripMs = 0;        // ENet's smoothed round-trip time; 0 for the local link
};

// What the socket of one host actually carried, as counted by ENet (UDP payload bytes) plus
// 28 bytes of IPv4 + UDP header per datagram. Includes pings, acknowledgements and connection
// handshakes that no per-connection counter sees.
struct HostTraffic {
  uint64_t datagramsSent = 0;
  uint64_t datagramsReceived = 0;
  uint64_t udpPayloadBytesSent = 0;
  uint64_t udpPayloadBytesReceived = 0;
  // The WebSocket connections' TCP segments and payload bytes, as the kernel counted them
  // (retransmissions and acknowledgements included), plus 52 bytes of IPv4 + TCP header
  // (with timestamps) per segment at the IP level.
  uint64_t segmentsSent = 0;
  uint64_t segmentsReceived = 0;
  uint64_t tcpPayloadBytesSent = 0;
  uint64_t tcpPayloadBytesReceived = 0;
  uint64_t packetsSent() const { return datagramsSent + segmentsSent; }
  uint64_t packetsReceived() const { return datagramsReceived + segmentsReceived; }
  uint64_t headerBytesSent() const { return 28 * datagramsSent + 52 * segmentsSent; }
  uint64_t headerBytesReceived() const { return 28 * datagramsReceived + 52 * segmentsReceived; }
  uint64_t wireBytesSent() const { return udpPayloadBytesSent + tcpPayloadBytesSent + headerBytesSent(); }
  uint64_t wireBytesReceived() const { return udpPayloadBytesReceived + tcpPayloadBytesReceived + headerBytesReceived(); }
  HostTraffic& operator+=(const HostTraffic& o) {
    datagramsSent += o.datagramsSent;
    datagramsReceived += o.datagramsReceived;
    udpPayloadBytesSent += o.udpPayloadBytesSent;
    udpPayloadBytesReceived += o.udpPayloadBytesReceived;
    segmentsSent += o.segmentsSent;
    segmentsReceived += o.segmentsReceived;
    tcpPayloadBytesSent += o.tcpPayloadBytesSent;
    tcpPayloadBytesReceived += o.tcpPayloadBytesReceived;
    return *this;
  }
};

// Estimated bytes on the wire for one message of `payloadBytes` (header included) sent on
// `channel` over a path with ENet MTU `mtu` (1400 unless negotiated lower), assuming the
// message leaves in a datagram of its own:
//   per datagram: IPv4 20 + UDP 8 + ENet header 4 (2 when it carries nothing reliable);
//   per command: reliable send 6, unreliable send 8, fragment 24 (messages longer than
//   mtu - 28 bytes are split into fragments of that size, each its own command and datagram);
//   every reliable command is answered by an 8-byte acknowledgement, counted as its own
//   datagram (28 + 2 + 8 = 38 bytes) in `reverse`.
// So a 20-byte pose costs 58 bytes unreliable; a 20-byte reliable message 58 + 38.
// ENet packs the commands of one flush into shared datagrams, so with several messages per
// frame the real figure is lower; HostTraffic has it.
// The multiplayer layer sends nothing reliable through ENet in play: each network tick is one
// unreliable datagram of its DatagramChannel (datagram_channel.h), reliable messages inside,
// and the other end's datagram acknowledges it. A tick then costs 28 + 2 + 8 bytes of IPv4,
// UDP and ENet, plus the channel's 2 (3 with reliable messages, 2 more with an
// acknowledgement) and about a byte of framing per message, where a reliable and an
// unreliable packet cost 4 + 6 + 8 of ENet and two batch headers, and the reliable one an
// 8-byte acknowledgement back (a datagram of its own when nothing else was going). Only a
// ping every few seconds (see timeoutMs) is reliable.
struct WireCost {
  uint64_t forward = 0;  // sender to receiver
  uint64_t reverse = 0;  // acknowledgements, receiver to sender
};
WireCost EstimateWireCost(NetChannel channel, size_t payloadBytes, uint32_t mtu = 1400);

// Callbacks, all optional, all called from inside Service().
struct NetEvents {
  std::function<void(ConnectionId id)> onConnect;
  std::function<void(ConnectionId id, DisconnectReason reason)> onDisconnect;
  std::function<void(ConnectionId id, NetChannel channel, std::span<const uint8_t> bytes)> onReceive;
  // NetClient only: a Connect() or ConnectLocal() that never reached onConnect.
  std::function<void(DisconnectReason reason)> onConnectFailed;
};

// Default protocolId: a tag for this transport's version. A game passes its own (for example
// a hash of its build's networked classes) so mismatched builds refuse each other cleanly.
inline constexpr uint32_t kDefaultProtocolId = 0x544E4B01;
// ENet peers kept beyond maxConnections so a refused or closing peer never blocks a new one.
inline constexpr int kNetSpareSlots = 4;

// Counters of the pooled allocator behind ENet (process-wide). ENet allocates a few blocks
// per packet; the pool keeps freed blocks (up to 8 MiB per thread) so that after warm-up a
// steady exchange no longer reaches the system allocator: systemAllocations stays flat.
struct NetMemoryStats {
  uint64_t systemAllocations = 0;
  uint64_t systemFrees = 0;
};
NetMemoryStats GetNetMemoryStats();

// ---------------------------------------------------------------------------------------
struct NetServerConfig {
  std::string bindAddress = "0.0.0.0";  // IPv4 literal; tests bind 127.0.0.1
  uint16_t port = 0;                    // 0 = the system picks a free port; see port()
  bool listen = true;                   // false: no socket at all, local client only (offline)
  int maxConnections = 16;              // remote clients [1, 4000]; the local client is extra
  uint32_t timeoutMs = 10000;           // drop a peer that acknowledges nothing this long
                                        // [50, 600000]; a ping rides an unreliable datagram
                                        // every min(4000, t/3) ms (ENet's own, twice as far
                                        // apart, fills in when none goes)
  uint32_t protocolId = kDefaultProtocolId;
  // Bytes handed to ENet and not yet released for one peer. Beyond it, an unreliable send
  // is dropped (Send returns false) and a reliable one closes the connection (Kicked): the
  // peer is not keeping up, and the host will not buffer for it without bound. [64 KiB, 64 MiB]
  uint32_t maxQueuedBytesPerConnection = 1024 * 1024;
  // Bytes the host's own client may have waiting in memory per direction. [64 KiB, 256 MiB]
  uint32_t localQueueBytes = 4 * 1024 * 1024;
  // Milliseconds one Service() may spend on the socket. It reads until the socket is empty
  // or this is spent (the rest waits for the next call), so a flood of datagrams can neither
  // outpace the host nor stall its frame. [1, 1000]
  uint32_t serviceBudgetMs = 4;
  // A connection attempt whose handshake is not complete after this long is dropped, so
  // half-open attempts cannot hold the connection slots. The default lets the host resend
  // its answer about eight times (every half second), so a client on a lossy link whose
  // acknowledgements go missing still gets in; a dropped attempt's client is told to try
  // again. [100, 600000]
  uint32_t handshakeTimeoutMs = 4000;
  // Per remote IPv4 address: handshakes in progress at once (enforced once fewer than
  // kNetSpareSlots peers are free), and open connections; attempts beyond them are refused.
  // [1, 4000]
  // Under pressure (many handshakes in progress at once, or the connection slots nearly
  // taken) a connect from an address that has not shown it receives gets no handshake: the
  // host answers it with a cookie datagram, which a NetClient echoes before ENet resends its
  // connect (connect_cookie.h). Clients that cannot echo (other builds) join only a host that
  // is not under pressure.
  int maxPendingPerAddress = 3;
  int maxConnectionsPerAddress = 8;
  // How long an address whose connection was closed with Disconnect(id, true) is refused,
  // so a peer cut off for misbehaving does not come straight back. [0, 86400]
  double banSeconds = 60.0;
  // Also accept WebSocket connections (binary frames, plain ws://) on this TCP port of
  // bindAddress, for devices that cannot open UDP sockets: -1 off, 0 the system picks (see
  // webSocketPort()); the ENet port's number is a fine choice. They share the ids, limits,
  // admission and bans above and behave like ENet connections towards the caller, except
  // that unreliable messages ride the ordered stream (and are dropped when the socket backs
  // up) and wire bytes are the kernel's TCP counts (see NetTraffic).
  int webSocketPort = -1;
};

class NetServer {
 public:
  NetServer();
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  void SetEvents(NetEvents events);

  // Binds and starts accepting. False (with a logged reason) for a bad configuration, an
  // address that is not an IPv4 literal, a port already in use, or when already running.
  bool Start(const NetServerConfig& config);
  // Closes every connection (remote peers are told Normal; no callbacks here) and releases
  // the socket. Called from inside a callback, it takes effect when Service() returns.
  void Stop();
  bool running() const;
  // The port actually bound (the one the system picked for port 0); 0 when not listening.
  uint16_t port() const;

  void Service();
  // Sends what Send/Broadcast queued since the last Service() without waiting for it.
  void Flush();

  // False (nothing sent) when `id` is not open, `bytes` is empty or over kMaxMessageBytes,
  // the connection's backlog is full (see maxQueuedBytesPerConnection), or the local queue
  // is full. Does not take ownership of `bytes`: they are copied.
  bool Send(ConnectionId id, NetChannel channel, std::span<const uint8_t> bytes);
  // Send() to every open connection except `except` (kNoConnection: nobody left out), the
  // local client included. Returns how many connections it was queued for.
  int Broadcast(NetChannel channel, std::span<const uint8_t> bytes, ConnectionId except = kNoConnection);
  // Closes `id`; the peer is told Kicked, and onDisconnect(id, Kicked) follows from the next
  // Service() (or the current one, when called from a callback). With `ban`, the peer's
  // address is refused for banSeconds (never the local client's). No effect if not open.
  void Disconnect(ConnectionId id, bool ban = false);
  // Whether connections from `ipv4` are refused now (Disconnect with a ban).
  bool IsBanned(uint32_t ipv4) const;
  // `id` has joined (its player has a tank in play): it has shown it plays rather than holds
  // a slot, and keeps its slot when the host is full. Until then, when a newcomer finds the
  // host full, a connection that has not joined and has sent nothing for a second since
  // it opened gives way to it (the longest open first; it is told ServerFull, and
  // onDisconnect(id, Kicked) follows at once). While such connections are younger, the
  // newcomer is told to try again (Timeout: a NetClient does, within its connect window).
  // No effect if not open.
  void MarkJoined(ConnectionId id);

  bool IsOpen(ConnectionId id) const;
  // Open connections, local one included, in the order they opened. Valid until the next
  // Service(), Disconnect() or Stop().
  std::span<const ConnectionId> connections() const;
  // One past the largest id this server hands out (maxConnections + kNetSpareSlots + 1):
  // size per-connection tables, such as DispatcherConfig::connectionSlots, with it.
  int connectionIdLimit() const;
  // The remote address of `id` as seen by this host (for host migration: where a peer can be
  // reached; the port is its client socket's, not one it listens on). Empty for the local
  // client and for ids that are not open.
  std::optional<NetAddress> peerAddress(ConnectionId id) const;
  // Counters of `id` (zeroes when not open).
  NetTraffic traffic(ConnectionId id) const;
  HostTraffic hostTraffic() const;
  // The TCP port WebSocket connections are accepted on; 0 when not accepting them.
  uint16_t webSocketPort() const;
  // How `id` is connected (Local for ids that are not open).
  NetLink link(ConnectionId id) const;

 private:
  friend class NetClient;
  // The in-memory link for NetClient::ConnectLocal; empty when not running or taken.
  std::shared_ptr<net_detail::LocalLink> AttachLocalClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------
struct NetClientConfig {
  std::string bindAddress;              // local IPv4 literal to bind; empty = any interface
  uint32_t connectTimeoutMs = 5000;     // give up on a Connect() after this long [50, 600000]
  uint32_t timeoutMs = 10000;           // drop the host when it acknowledges nothing this long
  // A connected client that receives nothing at all from its host this long treats the link
  // as broken: it closes with Timeout at once, without a goodbye, so the host too sees a
  // broken link rather than a leave. Time this client itself was not serviced (a stalled
  // frame, an app in the background) does not count. Needs a host that sends something more
  // often than this (NetworkSystem keeps an idle link alive). 0: off, ENet's timeout alone.
  // 0 or [50, 600000]
  uint32_t silenceMs = 0;
  uint32_t protocolId = kDefaultProtocolId;
  uint32_t maxQueuedBytes = 1024 * 1024;  // as NetServerConfig::maxQueuedBytesPerConnection;
                                          // over it, a reliable send closes with Timeout
  uint32_t serviceBudgetMs = 4;           // as NetServerConfig::serviceBudgetMs [1, 1000]
  // Reach the host over a WebSocket (ws://address:port/, the host's webSocketPort) instead of
  // ENet, as a page in a browser must.
  bool webSocket = false;
};

class NetClient {
 public:
  struct Impl;
  enum class State : uint8_t { Idle, Connecting, Connected };

  NetClient();
  ~NetClient();
  NetClient(const NetClient&) = delete;
  NetClient& operator=(const NetClient&) = delete;

  void SetEvents(NetEvents events);
  // Takes effect at the next Connect().
  void SetConfig(const NetClientConfig& config);
  // Called inside Service() whenever a datagram from the connected host arrives, before it is
  // handled: what the hook Send()s leaves in the datagram that acknowledges it, so a client
  // that holds its packets for the host's next datagram sends no acknowledgement of its own.
  void SetHostDatagramHook(std::function<void()> hook);

  // Starts connecting; onConnect(id) or onConnectFailed(reason) follows from Service().
  // False (logged) when not Idle, or the local socket cannot be created.
  bool Connect(const NetAddress& host);
  bool Connect(std::string_view ipv4Literal, uint16_t port);
  // Connects to a server in this process through memory, as connection 0. False when not
  // Idle, the server is not running, or it already has a local client.
  bool ConnectLocal(NetServer& server);
  // Closes the connection (the host is told Normal) or abandons a pending connect (no
  // callback for that). onDisconnect(id, Normal) follows from the next Service(). The client
  // is Idle at once and may Connect() to another host straight away: the old connection
  // finishes closing in the background. No effect when Idle.
  void Disconnect();

  void Service();
  void Flush();

  // False when not Connected, `bytes` is empty or over kMaxMessageBytes, or the backlog is
  // full (see maxQueuedBytes).
  bool Send(NetChannel channel, std::span<const uint8_t> bytes);

  State state() const;
  // Connecting, and the host has answered the handshake (its welcome is on the way): an
  // attempt worth waiting for rather than starting afresh.
  bool hostAnswered() const;
  bool local() const;
  // How the connection (or the attempt) runs: Local when Idle or connected through memory; a
  // page always uses WebSocket, whatever NetClientConfig::webSocket says.
  NetLink link() const;
  // The id the host gave this client (0 on the local connection); kNoConnection unless
  // Connected.
  ConnectionId connectionId() const;
  // The host's address; empty when Idle or local.
  std::optional<NetAddress> hostAddress() const;
  // The local UDP port of this client's socket (0 before the first Connect()).
  uint16_t localPort() const;
  NetTraffic traffic() const;
  HostTraffic hostTraffic() const;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
