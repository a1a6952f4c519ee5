// Internal to platform/networking: the WebSocket link that NetServer and NetClient carry
// beside ENet, for devices that cannot open UDP sockets (pages in a browser). The Asio and
// Beast code lives in websocket_link.cpp only; nothing here includes a library header.
//
// Wire format: binary WebSocket messages, each holding one or more records
//   [packed (length << 1 | channel)][length bytes]
// (an unsigned LEB128 of one to three bytes: a pose's record pays one)
// so one Send() is still one packet at the receiver, and what one frame of the game sends to
// a connection leaves as one message (one TCP write) rather than one per Send(). The client
// speaks first, with the hello record [u8 'H'][u8 transport version][u32 LE protocol id] on
// the reliable channel; the host answers with the welcome record or closes the WebSocket with
// code kCloseCodeBase + the reason's code.
//
// Unreliable records ride the same ordered stream, so they are never lost but can wait. When
// a socket backs up (a write still in flight at the next flush), unreliable records from an
// earlier flush that have not been written yet are dropped once newer unreliable records wait
// behind them: a newer pose supersedes them, and the game already copes with losing
// unreliable messages. Reliable records are kept until
// queuedBytes() passes the owner's limit, and the owner then closes the connection.
//
// Ownership: a WsServer owns its acceptor and connections, a WsClient its one connection.
// Threading: main thread only. Poll() runs the handlers of socket operations that are ready
// and returns at once; nothing here ever waits on a socket, so a stalled peer cannot hold up
// the frame. Callbacks run only from inside Poll(), never re-entrantly inside another call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/networking/tcp_counters.h"
#include "platform/networking/transport.h"

namespace platform::net_detail {

inline constexpr uint16_t kCloseCodeBase = 4000;
inline constexpr size_t kHelloBytes = 6;
// Bytes of the header of a record of `length` bytes: 1 to 3.
size_t WsRecordHeaderBytes(size_t length);

void EncodeHello(uint32_t protocolId, uint8_t out[kHelloBytes]);
bool DecodeHello(std::span<const uint8_t> bytes, uint8_t& version, uint32_t& protocolId);

// Splits one received WebSocket message into its records; false (stopping early) for a
// record that runs past the end, has no bytes, a header cut short or longer than three
// bytes, or is over kMaxMessageBytes: a peer that sends that is not speaking this link.
bool ForEachRecord(std::span<const uint8_t> message,
                   const std::function<void(NetChannel, std::span<const uint8_t>)>& each);

// Appends one record to `buffer`.
void AppendRecord(std::vector<uint8_t>& buffer, NetChannel channel, std::span<const uint8_t> bytes);

// When buffer[end, size) holds an unreliable record, drops the unreliable records of
// buffer[0, end) (the ones that waited behind a backed-up socket and now have newer ones
// behind them); keeps everything else in order. Returns how many bytes went.
size_t DropSupersededUnreliable(std::vector<uint8_t>& buffer, size_t end);

class WsServer {
 public:
  struct Events {
    // The peer spoke its hello. The owner answers with Accept() or Refuse(), here or later.
    std::function<void(uint32_t handle, NetAddress from, uint8_t version, uint32_t protocolId)> onHello;
    std::function<void(uint32_t handle, NetChannel channel, std::span<const uint8_t> bytes)> onReceive;
    // An accepted connection ended without the owner closing it.
    std::function<void(uint32_t handle, DisconnectReason reason)> onClosed;
  };

  WsServer();
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Listens on bindIpv4:port (0: the system picks). Connections that have not said hello
  // within handshakeMs are dropped; an accepted one that hears nothing (pings included) for
  // timeoutMs is closed with Timeout. At most maxSockets sockets at once (more are closed as
  // soon as they are accepted).
  bool Start(uint32_t bindIpv4, uint16_t port, uint32_t handshakeMs, uint32_t timeoutMs, int maxSockets,
             Events events);
  void Stop();
  uint16_t port() const;
  void Poll();
  // Starts writing what was queued since the last flush, for every connection.
  void Flush();

  // Answers a hello: the welcome record goes first, then the connection is open.
  void Accept(uint32_t handle, ConnectionId id);
  // Closes with the reason's close code after the queued records are written. No callback.
  void Close(uint32_t handle, DisconnectReason tellPeer);
  // Cuts the connection at once (a peer that does not keep up). No callback.
  void Abort(uint32_t handle);
  // Queues one record; false when the handle is not open.
  bool Queue(uint32_t handle, NetChannel channel, std::span<const uint8_t> bytes);
  // Bytes queued or being written for `handle`, not yet taken by the kernel.
  uint32_t queuedBytes(uint32_t handle) const;
  TcpCounters counters(uint32_t handle) const;
  // Sums over every connection this server had, the closed ones included.
  TcpCounters totals() const;
  int socketCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class WsClient {
 public:
  struct Events {
    // The WebSocket is up and the hello has been sent.
    std::function<void()> onOpen;
    // A message from the host arrived; called before its records are handed to onReceive.
    std::function<void()> onMessage;
    std::function<void(NetChannel channel, std::span<const uint8_t> bytes)> onReceive;
    // The connection failed or ended; `reason` decoded from the host's close code (Timeout
    // for a broken socket or a connect that got nowhere).
    std::function<void(DisconnectReason reason)> onClosed;
  };

  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Starts connecting to ws://host:port/ and says hello with `protocolId`.
  bool Connect(const NetAddress& host, uint32_t protocolId, uint32_t timeoutMs, Events events);
  void Poll();
  void Flush();
  bool Queue(NetChannel channel, std::span<const uint8_t> bytes);
  // Closes after the queued records are written (Normal); no callback.
  void Close();
  // Cuts the connection at once, without a close frame; no callback.
  void Abort();
  uint32_t queuedBytes() const;
  TcpCounters counters() const;
  uint16_t localPort() const;
  // "ws", or "wss" where the link is TLS (a page served over HTTPS opens wss:// only).
  const char* scheme() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A whole host's traffic with the TCP segments and payload bytes its WebSocket links counted.
inline void CopyTcpCounters(HostTraffic& traffic, const TcpCounters& tcp) {
  traffic.segmentsSent = tcp.segmentsSent;
  traffic.segmentsReceived = tcp.segmentsReceived;
  traffic.tcpPayloadBytesSent = tcp.payloadBytesSent;
  traffic.tcpPayloadBytesReceived = tcp.payloadBytesReceived;
}

}  // namespace platform::net_detail
