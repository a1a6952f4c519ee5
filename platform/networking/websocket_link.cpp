// The WebSocket link on Boost.Beast over Asio, driven by polling from the main thread: every
// socket operation is asynchronous and Poll() runs only the handlers that are ready, so a
// peer that stops reading never holds up a frame. The one file that includes Beast.
#include <chrono>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "platform/log.h"
#include "platform/networking/transport_detail.h"
#include "platform/networking/websocket_link.h"

namespace platform::net_detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// What one peer may send in one WebSocket message. A client's frame is a few hundred bytes;
// the host's first messages (the whole match) can be large.
constexpr size_t kMaxFromClientBytes = 1024 * 1024;
constexpr size_t kMaxFromHostBytes = 16 * 1024 * 1024;

DisconnectReason ReasonOf(const ErrorCode& error, const websocket::close_reason& close) {
  // A close frame with our code counts even when answering it failed (the host may already
  // have closed its socket after its close frame, as a stopping host does).
  if (close.code >= kCloseCodeBase && close.code < kCloseCodeBase + 100) {
    return DecodeReason(static_cast<uint32_t>(close.code - kCloseCodeBase));
  }
  if (error == websocket::error::closed) return DisconnectReason::Normal;
  return DisconnectReason::Timeout;  // a broken socket, a timeout, a peer gone silent
}

// One WebSocket connection and its send queue, shared by both ends.
struct Session : std::enable_shared_from_this<Session> {
  explicit Session(tcp::socket socket, size_t maxRead) : ws(std::move(socket)) {
    ws.binary(true);
    ws.read_message_max(maxRead);
    ws.auto_fragment(false);
  }
  explicit Session(asio::io_context& io, size_t maxRead) : ws(io) {
    ws.binary(true);
    ws.read_message_max(maxRead);
    ws.auto_fragment(false);
  }

  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer readBuffer;
  std::vector<uint8_t> pending;  // records not handed to a write yet
  size_t olderEnd = 0;           // pending[0, olderEnd) was there at the last flush already
  std::vector<uint8_t> writing;  // the message being written
  bool writeInFlight = false;
  bool closeAfterWrites = false;
  DisconnectReason closeReason = DisconnectReason::Normal;
  bool gone = false;  // closed or cut by the owner, or ended: no more callbacks
  std::function<void(std::span<const uint8_t>)> onMessage;
  std::function<void(DisconnectReason)> onEnd;
  TcpCounters last;  // the kernel's counts when last read (kept after the socket closes)

  int fd() { return static_cast<int>(beast::get_lowest_layer(ws).socket().native_handle()); }

  const TcpCounters& Counters() {
    if (beast::get_lowest_layer(ws).socket().is_open()) ReadTcpCounters(fd(), last);
    return last;
  }

  uint32_t queued() const { return static_cast<uint32_t>(pending.size() + writing.size()); }

  void Read() {
    ws.async_read(readBuffer, [self = shared_from_this()](const ErrorCode& error, size_t) {
      if (self->gone) return;
      if (error) {
        self->End(ReasonOf(error, self->ws.reason()));
        return;
      }
      const auto data = self->readBuffer.cdata();
      if (self->onMessage) {
        self->onMessage(std::span<const uint8_t>(static_cast<const uint8_t*>(data.data()), data.size()));
      }
      self->readBuffer.consume(self->readBuffer.size());
      if (!self->gone) self->Read();
    });
  }

  void End(DisconnectReason reason) {
    if (gone) return;
    gone = true;
    Counters();
    ErrorCode ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    if (onEnd) onEnd(reason);
  }

  void Flush() {
    if (gone && !closeAfterWrites) return;
    if (writeInFlight) {
      // The socket is behind: unreliable records that already waited a flush are stale
      // once newer ones wait behind them.
      DropSupersededUnreliable(pending, olderEnd);
      olderEnd = pending.size();
      return;
    }
    if (pending.empty()) {
      if (closeAfterWrites) SendClose();
      return;
    }
    writing.swap(pending);
    pending.clear();
    olderEnd = 0;
    writeInFlight = true;
    ws.async_write(asio::buffer(writing), [self = shared_from_this()](const ErrorCode& error, size_t) {
      self->writeInFlight = false;
      self->writing.clear();
      if (error) {
        self->closeAfterWrites = false;
        if (!self->gone) {
          self->End(DisconnectReason::Timeout);
        } else {
          ErrorCode ignored;
          beast::get_lowest_layer(self->ws).socket().close(ignored);
        }
        return;
      }
      if (!self->pending.empty() || self->closeAfterWrites) self->Flush();
    });
  }

  void SendClose() {
    closeAfterWrites = false;
    const auto code = static_cast<uint16_t>(kCloseCodeBase + EncodeReason(closeReason));
    ws.async_close(websocket::close_reason(code), [self = shared_from_this()](const ErrorCode&) {
      ErrorCode ignored;
      self->Counters();
      beast::get_lowest_layer(self->ws).socket().close(ignored);
    });
  }

  // Graceful: what is queued goes first, then the close frame with the reason.
  void Close(DisconnectReason reason) {
    if (gone) return;
    Counters();
    gone = true;
    closeReason = reason;
    closeAfterWrites = true;
    Flush();
  }

  void Abort() {
    if (gone && !closeAfterWrites) return;
    gone = true;
    closeAfterWrites = false;
    Counters();
    ErrorCode ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  void SetTimeouts(uint32_t handshakeMs, uint32_t idleMs) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::milliseconds(handshakeMs);
    timeouts.idle_timeout = std::chrono::milliseconds(idleMs);
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
  }
};

void NoDelay(tcp::socket& socket) {
  ErrorCode ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

}  // namespace

// --- WsServer --------------------------------------------------------------------------------

struct WsServer::Impl {
  asio::io_context io{1};
  std::unique_ptr<tcp::acceptor> acceptor;
  Events events;
  uint32_t handshakeMs = 4000;
  uint32_t timeoutMs = 10000;
  int maxSockets = 64;
  uint16_t boundPort = 0;
  uint32_t nextHandle = 1;
  struct Entry {
    std::shared_ptr<Session> session;
    std::shared_ptr<asio::steady_timer> helloTimer;
    bool helloed = false;
    bool accepted = false;
  };
  std::unordered_map<uint32_t, Entry> sessions;
  TcpCounters closedTotals;
  LogLimiter refusedSockets;

  void AcceptNext() {
    acceptor->async_accept([this](const ErrorCode& error, tcp::socket socket) {
      if (error) {
        if (error != asio::error::operation_aborted && acceptor) AcceptNext();
        return;
      }
      if (static_cast<int>(sessions.size()) >= maxSockets) {
        refusedSockets.Warn("NetServer: refused a WebSocket connection: too many sockets open");
        ErrorCode ignored;
        socket.close(ignored);
      } else {
        Begin(std::move(socket));
      }
      AcceptNext();
    });
  }

  void Begin(tcp::socket socket) {
    NoDelay(socket);
    ErrorCode endpointError;
    const tcp::endpoint remote = socket.remote_endpoint(endpointError);
    if (endpointError || !remote.address().is_v4()) {
      ErrorCode ignored;
      socket.close(ignored);
      return;
    }
    const NetAddress from{remote.address().to_v4().to_uint(), remote.port()};
    const uint32_t handle = nextHandle++;
    if (nextHandle == 0) nextHandle = 1;
    auto session = std::make_shared<Session>(std::move(socket), kMaxFromClientBytes);
    session->SetTimeouts(handshakeMs, timeoutMs);
    Entry& entry = sessions[handle];
    entry.session = session;
    // The hello must come within the handshake time, as ENet's handshake must.
    entry.helloTimer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(handshakeMs));
    entry.helloTimer->async_wait([this, handle](const ErrorCode& error) {
      if (error) return;
      const auto it = sessions.find(handle);
      if (it == sessions.end() || it->second.helloed) return;
      Remove(handle, true);
    });
    session->onMessage = [this, handle, from](std::span<const uint8_t> message) { Message(handle, from, message); };
    session->onEnd = [this, handle](DisconnectReason reason) {
      const auto it = sessions.find(handle);
      if (it == sessions.end()) return;
      const bool report = it->second.accepted;
      Remove(handle, false);
      if (report && events.onClosed) events.onClosed(handle, reason);
    };
    session->ws.async_accept([this, handle, session](const ErrorCode& error) {
      if (session->gone) return;
      if (error) {
        Remove(handle, true);
        return;
      }
      session->Read();
    });
  }

  void Message(uint32_t handle, const NetAddress& from, std::span<const uint8_t> message) {
    const auto it = sessions.find(handle);
    if (it == sessions.end()) return;
    Entry& entry = it->second;
    if (!entry.helloed) {
      uint8_t version = 0;
      uint32_t protocolId = 0;
      bool hello = false;
      const bool wellFormed = ForEachRecord(message, [&](NetChannel channel, std::span<const uint8_t> bytes) {
        hello = !hello && channel == NetChannel::Reliable && DecodeHello(bytes, version, protocolId);
      });
      if (!wellFormed || !hello) {
        Remove(handle, true);
        return;
      }
      entry.helloed = true;
      entry.helloTimer->cancel();
      if (events.onHello) events.onHello(handle, from, version, protocolId);
      return;
    }
    if (!entry.accepted) return;  // waiting for the owner's answer: nothing counts yet
    const std::shared_ptr<Session> session = entry.session;
    const bool wellFormed = ForEachRecord(message, [&](NetChannel channel, std::span<const uint8_t> bytes) {
      if (!session->gone && events.onReceive) events.onReceive(handle, channel, bytes);
    });
    if (!wellFormed && !session->gone) {
      // Not this link's bytes: the connection cannot be read any further.
      session->End(DisconnectReason::ProtocolMismatch);
    }
  }

  // Forgets `handle`; with `cut`, its socket is closed at once.
  void Remove(uint32_t handle, bool cut) {
    const auto it = sessions.find(handle);
    if (it == sessions.end()) return;
    const std::shared_ptr<Session> session = it->second.session;
    if (it->second.helloTimer) it->second.helloTimer->cancel();
    sessions.erase(it);
    if (cut) session->Abort();
    closedTotals += session->Counters();
  }

  Session* Find(uint32_t handle) const {
    const auto it = sessions.find(handle);
    return it == sessions.end() ? nullptr : it->second.session.get();
  }
};

WsServer::WsServer() : impl_(std::make_unique<Impl>()) {}
WsServer::~WsServer() { Stop(); }

bool WsServer::Start(uint32_t bindIpv4, uint16_t port, uint32_t handshakeMs, uint32_t timeoutMs, int maxSockets,
                     Events events) {
  Stop();
  Impl& s = *impl_;
  s.events = std::move(events);
  s.handshakeMs = handshakeMs;
  s.timeoutMs = timeoutMs;
  s.maxSockets = maxSockets;
  s.io.restart();
  ErrorCode error;
  auto acceptor = std::make_unique<tcp::acceptor>(s.io);
  const tcp::endpoint at(asio::ip::address_v4(bindIpv4), port);
  acceptor->open(at.protocol(), error);
  if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor->bind(at, error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    LogError(fmt::format("NetServer: cannot listen for WebSockets on {} ({})",
                         NetAddress{bindIpv4, port}.ToString(), error.message()));
    return false;
  }
  s.boundPort = acceptor->local_endpoint(error).port();
  s.acceptor = std::move(acceptor);
  s.AcceptNext();
  LogInfo(fmt::format("NetServer: listening for WebSockets on {}", NetAddress{bindIpv4, s.boundPort}.ToString()));
  return true;
}

void WsServer::Stop() {
  Impl& s = *impl_;
  if (s.acceptor) {
    ErrorCode ignored;
    s.acceptor->close(ignored);
  }
  // Every peer is told Normal, as ENet's peers are; the close frames go out in the polls
  // below, bounded so that a stalled peer cannot keep the host from stopping.
  for (auto& [handle, entry] : s.sessions) {
    if (entry.helloTimer) entry.helloTimer->cancel();
    if (entry.accepted) {
      entry.session->Close(DisconnectReason::Normal);
    } else {
      entry.session->Abort();
    }
  }
  s.sessions.clear();
  for (int i = 0; i < 4; ++i) s.io.poll();
  // Handlers still holding a session finish at a later poll, or die with the io_context.
  s.acceptor.reset();
  s.boundPort = 0;
}

uint16_t WsServer::port() const { return impl_->boundPort; }

void WsServer::Poll() {
  if (!impl_->acceptor) return;
  impl_->io.poll();
}

void WsServer::Flush() {
  for (auto& [handle, entry] : impl_->sessions) {
    if (entry.accepted) entry.session->Flush();
  }
  impl_->io.poll();  // speculative writes go out now rather than at the next Poll()
}

void WsServer::Accept(uint32_t handle, ConnectionId id) {
  const auto it = impl_->sessions.find(handle);
  if (it == impl_->sessions.end() || it->second.accepted) return;
  it->second.accepted = true;
  uint8_t welcome[kWelcomeBytes];
  EncodeWelcome(id, welcome);
  AppendRecord(it->second.session->pending, NetChannel::Reliable, welcome);
}

void WsServer::Close(uint32_t handle, DisconnectReason tellPeer) {
  const auto it = impl_->sessions.find(handle);
  if (it == impl_->sessions.end()) return;
  const std::shared_ptr<Session> session = it->second.session;
  impl_->Remove(handle, false);
  session->Close(tellPeer);
}

void WsServer::Abort(uint32_t handle) { impl_->Remove(handle, true); }

bool WsServer::Queue(uint32_t handle, NetChannel channel, std::span<const uint8_t> bytes) {
  Session* session = impl_->Find(handle);
  if (session == nullptr || session->gone) return false;
  AppendRecord(session->pending, channel, bytes);
  return true;
}

uint32_t WsServer::queuedBytes(uint32_t handle) const {
  const Session* session = impl_->Find(handle);
  return session == nullptr ? 0 : session->queued();
}

TcpCounters WsServer::counters(uint32_t handle) const {
  Session* session = impl_->Find(handle);
  return session == nullptr ? TcpCounters{} : session->Counters();
}

TcpCounters WsServer::totals() const {
  TcpCounters sum = impl_->closedTotals;
  for (auto& [handle, entry] : impl_->sessions) sum += entry.session->Counters();
  return sum;
}

int WsServer::socketCount() const { return static_cast<int>(impl_->sessions.size()); }

// --- WsClient --------------------------------------------------------------------------------

struct WsClient::Impl {
  asio::io_context io{1};
  std::shared_ptr<Session> session;
  Events events;
  bool open = false;

  void Drop() {
    if (session) session->Abort();
    session.reset();
    open = false;
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() {
  impl_->Drop();
  impl_->io.poll();
}

bool WsClient::Connect(const NetAddress& host, uint32_t protocolId, uint32_t timeoutMs, Events events) {
  Impl& c = *impl_;
  c.Drop();
  c.io.restart();
  c.events = std::move(events);
  auto session = std::make_shared<Session>(c.io, kMaxFromHostBytes);
  c.session = session;
  session->SetTimeouts(timeoutMs, timeoutMs);
  Session* raw = session.get();  // the handlers that call these hold the session
  session->onMessage = [&c, raw](std::span<const uint8_t> message) {
    if (c.events.onMessage) c.events.onMessage();
    const bool wellFormed = ForEachRecord(message, [&](NetChannel channel, std::span<const uint8_t> bytes) {
      if (!raw->gone && c.events.onReceive) c.events.onReceive(channel, bytes);
    });
    if (!wellFormed && !raw->gone) raw->End(DisconnectReason::ProtocolMismatch);
  };
  session->onEnd = [&c, raw](DisconnectReason reason) {
    if (c.session.get() != raw) return;
    c.open = false;
    if (c.events.onClosed) c.events.onClosed(reason);
  };
  const tcp::endpoint target(asio::ip::address_v4(host.ipv4), host.port);
  const std::string hostField = host.ToString();
  beast::get_lowest_layer(session->ws).async_connect(target, [&c, session, hostField, protocolId](const ErrorCode& error) {
    if (session->gone) return;
    if (error) {
      session->End(DisconnectReason::Timeout);
      return;
    }
    NoDelay(beast::get_lowest_layer(session->ws).socket());
    session->ws.async_handshake(hostField, "/", [&c, session, protocolId](const ErrorCode& handshakeError) {
      if (session->gone) return;
      if (handshakeError) {
        session->End(DisconnectReason::Timeout);
        return;
      }
      c.open = true;
      uint8_t hello[kHelloBytes];
      EncodeHello(protocolId, hello);
      AppendRecord(session->pending, NetChannel::Reliable, hello);
      session->Flush();
      session->Read();
      if (c.events.onOpen) c.events.onOpen();
    });
  });
  return true;
}

void WsClient::Poll() {
  // Also after Close(): its close frame and the host's answer finish here.
  impl_->io.poll();
}

void WsClient::Flush() {
  if (!impl_->session || !impl_->open) return;
  impl_->session->Flush();
  impl_->io.poll();
}

bool WsClient::Queue(NetChannel channel, std::span<const uint8_t> bytes) {
  if (!impl_->session || !impl_->open || impl_->session->gone) return false;
  AppendRecord(impl_->session->pending, channel, bytes);
  return true;
}

void WsClient::Close() {
  Impl& c = *impl_;
  if (!c.session) return;
  if (c.open) {
    c.session->Close(DisconnectReason::Normal);
    // The close frame has a few polls to leave; the session lives on in its handlers.
    for (int i = 0; i < 4; ++i) c.io.poll();
  } else {
    c.session->Abort();
  }
  c.session.reset();
  c.open = false;
}

void WsClient::Abort() { impl_->Drop(); }

uint32_t WsClient::queuedBytes() const { return impl_->session ? impl_->session->queued() : 0; }

TcpCounters WsClient::counters() const { return impl_->session ? impl_->session->Counters() : TcpCounters{}; }

const char* WsClient::scheme() const { return "ws"; }

uint16_t WsClient::localPort() const {
  if (!impl_->session) return 0;
  ErrorCode error;
  const tcp::endpoint local = beast::get_lowest_layer(impl_->session->ws).socket().local_endpoint(error);
  return error ? 0 : local.port();
}

}  // namespace platform::net_detail
