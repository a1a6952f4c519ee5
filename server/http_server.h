// The HTTP/1.1 server under tanks-server: Boost.Beast on Asio, kept behind this small
// interface so only http_server.cpp pays Beast's compile cost.
//
// Each request is handed to the handler on one of the server's threads together with an
// Exchange, which answers it once: either a whole response, or the start of a stream of
// server-sent events that stays open until the peer leaves or Close() is called. Bodies
// over the configured limit are answered 413 before the handler sees them.
// Threading: the handler runs on any server thread and may block briefly (storage calls);
// EventStream::Send may be called from any thread and queues the data in order.
// Lifetime: Run() blocks until Stop(); the server object outlives every stream it made.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  HeaderList headers;  // names in lower case
  std::string remoteAddress;  // of the peer (a proxy in front shows as itself)
  std::string Header(std::string_view lowerName) const;
};

struct HttpResponse {
  HttpResponse() = default;
  HttpResponse(int s, std::string b) : status(s), body(std::move(b)) {}
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  HeaderList headers;
};

// One open server-sent event stream.
class EventStream {
 public:
  virtual ~EventStream() = default;
  // Queues raw event text (already in "field: value\n...\n\n" form). A peer that leaves
  // more than a bounded amount unread is disconnected.
  virtual void Send(std::string text) = 0;
  virtual void Close() = 0;
};

class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void Reply(HttpResponse response) = 0;
  // Answers 200 text/event-stream; `onClosed` runs once when the stream ends either way.
  virtual std::shared_ptr<EventStream> StartEvents(std::function<void()> onClosed) = 0;
};

using RequestHandler = std::function<void(const HttpRequest&, std::shared_ptr<Exchange>)>;

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  int threads = 2;
  size_t maxBodyBytes = 4096;
  // Several processes may listen on the same address and port (SO_REUSEPORT); the kernel
  // spreads new connections over them.
  bool reusePort = false;
  // Connections one peer address may hold open at once; a further one is answered 503 and
  // closed at once, so one address cannot take the node's descriptors.
  int maxConnectionsPerAddress = 256;
  // Connections of the node; near it, connections that have awaited their request longest
  // are closed to make room, and past it a new one is answered 503 and closed at once.
  int maxConnections = 1 << 30;
  // A request must arrive whole within this many seconds of its first byte being awaited;
  // once the node holds `busyConnections` connections, within `busyRequestSeconds`: idle
  // and half-sent requests are then closed early to make room.
  int requestSeconds = 30;
  int busyConnections = 1 << 30;
  int busyRequestSeconds = 2;
  // Event text queued for peers that do not read it: at most this much per stream, and in
  // all; a stream past its share, or behind while the total is reached, is closed.
  size_t maxQueuedBytesPerStream = 64 * 1024;
  size_t maxQueuedBytes = 64 * 1024 * 1024;
};

class HttpServer {
 public:
  virtual ~HttpServer() = default;
  // Binds and listens; returns nothing with `error` set when the address cannot be bound.
  static std::unique_ptr<HttpServer> Create(const HttpServerOptions& options,
                                            RequestHandler handler, std::string& error);
  virtual uint16_t Port() const = 0;
  // Connections open now (requests and event streams).
  virtual int OpenConnections() const = 0;
  // Calls `task` on a server thread every `period` while the server runs.
  virtual void Every(std::chrono::milliseconds period, std::function<void()> task) = 0;
  // Serves until Stop() or SIGINT/SIGTERM.
  virtual void Run() = 0;
  virtual void Stop() = 0;
};

}  // namespace server
