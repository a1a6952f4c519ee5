// The WebSocket link in a page: the browser's own WebSocket, through Emscripten. The browser
// calls back between frames; those events are queued and handed out from Poll(), so the
// link keeps the same order of events as the desktop one. A page cannot listen for
// connections: WsServer::Start always fails.
#include <deque>

#include <emscripten/emscripten.h>
#include <emscripten/websocket.h>
#include <fmt/format.h>

#include "platform/log.h"
#include "platform/networking/transport_detail.h"
#include "platform/networking/websocket_link.h"

namespace platform::net_detail {

// --- WsServer: not in a page -----------------------------------------------------------------

struct WsServer::Impl {};

// These definitions satisfy the class in the header where no server can run. Each query gives the
// answer of a server without connections: false, 0 or empty counters.
WsServer::WsServer() : impl_(std::make_unique<Impl>()) {}
WsServer::~WsServer() = default;
// The Events argument is dropped, so onHello never runs and a caller never gets a handle to pass
// to the methods below.
bool WsServer::Start(uint32_t, uint16_t, uint32_t, uint32_t, int, Events) {
  LogError("NetServer: a page cannot accept WebSocket connections");
  return false;
}
void WsServer::Stop() {}
uint16_t WsServer::port() const { return 0; }
void WsServer::Poll() {}
void WsServer::Flush() {}
void WsServer::Accept(uint32_t, ConnectionId) {}
void WsServer::Close(uint32_t, DisconnectReason) {}
void WsServer::Abort(uint32_t) {}
bool WsServer::Queue(uint32_t, NetChannel, std::span<const uint8_t>) { return false; }
uint32_t WsServer::queuedBytes(uint32_t) const { return 0; }
TcpCounters WsServer::counters(uint32_t) const { return {}; }
TcpCounters WsServer::totals() const { return {}; }
int WsServer::socketCount() const { return 0; }

// --- WsClient --------------------------------------------------------------------------------

struct WsClient::Impl {
  // One browser callback, stored until Poll(). Only Message fills bytes, and only Closed carries a
  // meaningful reason.
  struct Event {
    enum class Kind : uint8_t { Open, Message, Closed } kind;
    std::vector<uint8_t> bytes;
    DisconnectReason reason = DisconnectReason::Normal;
  };
  EMSCRIPTEN_WEBSOCKET_T socket = 0;
  Events events;
  // Set when Poll() hands out the Open event, not when the browser reports it, so Queue() still
  // refuses records in between.
  bool open = false;
  // Once true, Poll() hands out nothing more and Queue() refuses; only Connect() clears it.
  bool ended = false;
  bool secure = false;  // wss://
  std::deque<Event> queue;
  // Encoded records since the last flush; Flush() sends them together as one WebSocket message.
  std::vector<uint8_t> pending;
  TcpCounters counted;  // what went through this socket (payload only: the page sees no TCP)

  // Forgets the socket without reporting anything: events still queued and records not yet flushed
  // are discarded. The callbacks hold a raw pointer to this Impl, so they are detached before the
  // handle is deleted. Calling it again does nothing more, and counted and ended are left to the
  // caller.
  void Release() {
    if (socket > 0) {
      emscripten_websocket_set_onopen_callback(socket, nullptr, nullptr);
      emscripten_websocket_set_onmessage_callback(socket, nullptr, nullptr);
      emscripten_websocket_set_onclose_callback(socket, nullptr, nullptr);
      emscripten_websocket_set_onerror_callback(socket, nullptr, nullptr);
      emscripten_websocket_delete(socket);
    }
    socket = 0;
    open = false;
    queue.clear();
    pending.clear();
  }

  static EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent*, void* user) {
    static_cast<Impl*>(user)->queue.push_back({Event::Kind::Open, {}, DisconnectReason::Normal});
    return EM_TRUE;
  }
  static EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* event, void* user) {
    if (event->isText) return EM_TRUE;  // the host sends binary frames only
    auto* self = static_cast<Impl*>(user);
    self->counted.payloadBytesReceived += event->numBytes;
    self->counted.segmentsReceived += 1;
    // The bytes are copied because the event's buffer belongs to the browser glue and Poll() reads
    // them only later.
    self->queue.push_back({Event::Kind::Message, std::vector<uint8_t>(event->data, event->data + event->numBytes),
                           DisconnectReason::Normal});
    return EM_TRUE;
  }
  static EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* event, void* user) {
    DisconnectReason reason = DisconnectReason::Timeout;  // no code of ours: a broken link
    // The host's reasons occupy 4000 to 4099: code 4003 becomes DecodeReason(3), while 4100 or the
    // browser's own 1006 stays Timeout.
    if (event->code >= kCloseCodeBase && event->code < kCloseCodeBase + 100) {
      reason = DecodeReason(static_cast<uint32_t>(event->code - kCloseCodeBase));
    } else if (event->code == 1000) {
      reason = DisconnectReason::Normal;
    }
    static_cast<Impl*>(user)->queue.push_back({Event::Kind::Closed, {}, reason});
    return EM_TRUE;
  }
  static EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent*, void*) {
    return EM_TRUE;  // a close event always follows
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() { impl_->Release(); }

// The timeout argument is unused here. False means that no attempt was started and onClosed will
// not run; after true, a failed attempt arrives as a close event and is reported from Poll().
bool WsClient::Connect(const NetAddress& host, uint32_t protocolId, uint32_t, Events events) {
  Impl& c = *impl_;
  c.Release();
  c.events = std::move(events);
  c.ended = false;
  c.counted = {};
  if (!emscripten_websocket_is_supported()) {
    LogError("NetClient: this browser has no WebSocket");
    return false;
  }
  // A page served over HTTPS may open wss:// only; the TLS proxy in front of the game servers
  // forwards it to the server's plain WebSocket port.
  c.secure = EM_ASM_INT({ return location.protocol == 'https:' ? 1 : 0; }) != 0;
  const std::string url = fmt::format("{}://{}/", c.secure ? "wss" : "ws", host.ToString());
  EmscriptenWebSocketCreateAttributes attributes;
  emscripten_websocket_init_create_attributes(&attributes);
  attributes.url = url.c_str();
  attributes.protocols = nullptr;
  attributes.createOnMainThread = EM_TRUE;
  c.socket = emscripten_websocket_new(&attributes);
  if (c.socket <= 0) {
    LogError(fmt::format("NetClient: cannot open a WebSocket to {}", url));
    c.socket = 0;
    return false;
  }
  // The browser delivers events only after control returns to it, so none can be missed between
  // creating the socket and setting these.
  emscripten_websocket_set_onopen_callback(c.socket, &c, &Impl::OnOpen);
  emscripten_websocket_set_onmessage_callback(c.socket, &c, &Impl::OnMessage);
  emscripten_websocket_set_onclose_callback(c.socket, &c, &Impl::OnClose);
  emscripten_websocket_set_onerror_callback(c.socket, &c, &Impl::OnError);
  // The hello leaves first, as soon as the socket opens.
  uint8_t hello[kHelloBytes];
  EncodeHello(protocolId, hello);
  // Written straight to pending because Queue() refuses until the socket is open. The 6-byte hello
  // gets a one-byte header (6 << 1 | 0 = 12), so the first message is 7 bytes.
  AppendRecord(c.pending, NetChannel::Reliable, hello);
  return true;
}

void WsClient::Poll() {
  Impl& c = *impl_;
  // ended is tested again for each event, since a callback may have called Close() or Abort().
  while (!c.queue.empty() && !c.ended) {
    // Moved out first: Release() clears the queue, and the spans given to onReceive point into
    // this event's bytes.
    Impl::Event event = std::move(c.queue.front());
    c.queue.pop_front();
    switch (event.kind) {
      case Impl::Event::Kind::Open:
        c.open = true;
        // Must come before onOpen. The host accepts a first message only if the hello is its sole
        // record, so anything onOpen queues has to travel in a later message.
        Flush();
        if (c.events.onOpen) c.events.onOpen();
        break;
      case Impl::Event::Kind::Message: {
        if (c.events.onMessage) c.events.onMessage();
        const bool wellFormed = ForEachRecord(event.bytes, [&](NetChannel channel, std::span<const uint8_t> bytes) {
          // If onReceive closes the link, the remaining records of this message are skipped.
          if (!c.ended && c.events.onReceive) c.events.onReceive(channel, bytes);
        });
        if (!wellFormed && !c.ended) {
          c.ended = true;
          // The state is torn down before onClosed, so the callback already sees a closed link.
          c.Release();
          if (c.events.onClosed) c.events.onClosed(DisconnectReason::ProtocolMismatch);
        }
        break;
      }
      case Impl::Event::Kind::Closed:
        c.ended = true;
        c.Release();
        if (c.events.onClosed) c.events.onClosed(event.reason);
        break;
    }
  }
}

void WsClient::Flush() {
  Impl& c = *impl_;
  if (!c.open || c.pending.empty()) return;
  if (emscripten_websocket_send_binary(c.socket, c.pending.data(), static_cast<uint32_t>(c.pending.size())) ==
      EMSCRIPTEN_RESULT_SUCCESS) {
    // Counted only when the browser took the message; segmentsSent here counts WebSocket messages,
    // not TCP segments.
    c.counted.payloadBytesSent += c.pending.size();
    c.counted.segmentsSent += 1;
  }
  c.pending.clear();
}

bool WsClient::Queue(NetChannel channel, std::span<const uint8_t> bytes) {
  Impl& c = *impl_;
  if (!c.open || c.ended) return false;
  AppendRecord(c.pending, channel, bytes);
  return true;
}

// Flushes first so that queued records precede the close frame. Release() then detaches the
// callbacks, which is why onClosed does not run.
void WsClient::Close() {
  Impl& c = *impl_;
  if (c.socket > 0) {
    Flush();
    emscripten_websocket_close(c.socket, static_cast<unsigned short>(kCloseCodeBase + EncodeReason(DisconnectReason::Normal)),
                               "");
  }
  c.ended = true;
  c.Release();
}

void WsClient::Abort() {
  Impl& c = *impl_;
  // Records still in pending are not flushed. Browsers let a page close only with 1000 or a code
  // from 3000 to 4999.
  if (c.socket > 0) emscripten_websocket_close(c.socket, 1000, "");
  c.ended = true;
  c.Release();
}

// Adds what the browser has taken but not yet sent to what awaits Flush(): 300 buffered and 50
// pending give 350. After Release() both parts are 0.
uint32_t WsClient::queuedBytes() const {
  unsigned long long buffered = 0;
  if (impl_->socket > 0) emscripten_websocket_get_buffered_amount(impl_->socket, &buffered);
  return static_cast<uint32_t>(buffered + impl_->pending.size());
}

// Release() keeps these counts, so they stay readable after the link ends, until the next
// Connect().
TcpCounters WsClient::counters() const { return impl_->counted; }
uint16_t WsClient::localPort() const { return 0; }
const char* WsClient::scheme() const { return impl_->secure ? "wss" : "ws"; }

}  // namespace platform::net_detail
