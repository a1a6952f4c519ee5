// Boost.Beast implementation of HttpServer: one strand per connection, requests read with a
// size-limited parser, event streams written as chunked bodies from a per-connection queue.
#include "server/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <list>
#include <csignal>
#include <thread>

#include "platform/log.h"
#include "server/address_rate.h"

namespace server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Compares exactly, so the caller must pass the name in lower case. The first match wins, and a
// missing header looks the same as an empty one.
std::string HttpRequest::Header(std::string_view lowerName) const {
  for (const auto& [k, v] : headers)
    if (k == lowerName) return v;
  return {};
}

namespace {

constexpr size_t kMaxHeaderBytes = 8192;
// Connections kept free below the node's bound: once fewer are left, each new one makes room
// by closing connections that have awaited their request at least kRoomAfterMs.
constexpr int kSpareConnections = 32;
constexpr int64_t kRoomAfterMs = 100;
// New connections one address may open while the node is short of descriptors: a burst,
// then so many a second.
constexpr double kShortConnectBurst = 64;
constexpr double kShortConnectsPerSecond = 16;
// Kernel buffer of an event stream: a peer that stops reading holds this much in the kernel
// before the stream's own bounded queue starts to grow.
constexpr int kStreamSendBuffer = 32 * 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What every connection of one server shares: the options, the count of connections per
// peer address, the bytes queued for all streams, and the connections awaiting a request,
// oldest first (those the node closes first when it is busy or short of descriptors).
class Connection;
struct Shared {
  explicit Shared(const HttpServerOptions& o) : options(o) {}
  const HttpServerOptions& options;
  std::atomic<size_t> queuedBytes{0};
  std::atomic<int> open{0};
  std::mutex mutex;
  std::unordered_map<std::string, int> byAddress;
  struct Awaiting {
    int64_t sinceMs;
    std::weak_ptr<Connection> connection;
  };
  std::list<Awaiting> awaiting;

  // Counts a new connection from `address`; false when that address holds its bound.
  bool Admit(const std::string& address) {
    std::lock_guard lock(mutex);
    int& n = byAddress[address];
    if (n >= options.maxConnectionsPerAddress) return false;
    ++n;
    ++open;
    return true;
  }
  void Leave(const std::string& address) {
    std::lock_guard lock(mutex);
    auto it = byAddress.find(address);
    if (it != byAddress.end() && --it->second <= 0) byAddress.erase(it);
    --open;
  }
};

// The path of a request target without its query, which may carry tokens: safe to log.
std::string PathOf(std::string_view target) {
  return std::string(target.substr(0, std::min(target.find('?'), size_t{200})));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

class Connection final : public Exchange,
                         public EventStream,
                         public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const RequestHandler& handler, Shared& shared, std::string address)
      : stream_(std::move(socket)), handler_(handler), shared_(shared), address_(std::move(address)) {}

  ~Connection() override {
    StopAwaiting();
    shared_.queuedBytes -= unsent_;
    Release();
  }

  // Closes the connection if it still awaits its request (the node makes room). Any thread.
  void CloseIfAwaiting() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->awaiting_) self->Shutdown();
    });
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
  }

  void Reply(HttpResponse r) override {
    net::dispatch(stream_.get_executor(),
                  [self = shared_from_this(), r = std::move(r)]() mutable { self->Write(std::move(r)); });
  }

  std::shared_ptr<EventStream> StartEvents(std::function<void()> onClosed) override {
    auto self = shared_from_this();
    net::dispatch(stream_.get_executor(), [self, onClosed = std::move(onClosed)]() mutable {
      self->onClosed_ = std::move(onClosed);
      if (self->closed_ || self->answered_) return self->FinishClose();
      self->answered_ = true;
      self->streaming_ = true;
      self->stream_.expires_never();
      beast::error_code ignored;
      self->stream_.socket().set_option(net::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
      self->Queue(
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
          "Transfer-Encoding: chunked\r\n\r\n");
      self->WatchForClose();
    });
    return self;
  }

  void Send(std::string text) override {
    net::dispatch(stream_.get_executor(), [self = shared_from_this(), text = std::move(text)] {
      // An empty text would be framed as a chunk of size 0, which marks the end of a chunked body.
      if (self->closed_ || text.empty()) return;
      char size[20];
      // The size is in hexadecimal: 26 bytes of text go out as "1a\r\n", the text, "\r\n". Sixteen
      // digits, the line end and the terminator need 19 characters, so the buffer holds any 64-bit
      // size.
      std::snprintf(size, sizeof size, "%zx\r\n", text.size());
      self->Queue(size + text + "\r\n");
    });
  }

  void Close() override {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Shutdown(); });
  }

 private:
  void ReadRequest() {
    answered_ = false;
    parser_.emplace();
    parser_->body_limit(shared_.options.maxBodyBytes);
    parser_->header_limit(kMaxHeaderBytes);
    const bool busy = shared_.open.load() >= shared_.options.busyConnections;
    stream_.expires_after(std::chrono::seconds(busy ? shared_.options.busyRequestSeconds
                                                    : shared_.options.requestSeconds));
    StartAwaiting();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    StopAwaiting();
    if (ec == http::error::body_limit) {
      keepAlive_ = false;
      return Write({413, R"({"error":"request body too large"})"});
    }
    if (ec == http::error::header_limit) {
      keepAlive_ = false;
      return Write({431, R"({"error":"request headers too large"})"});
    }
    if (ec) return Shutdown();
    auto message = parser_->release();
    parser_.reset();
    // Idle connections keep no read buffer.
    if (buffer_.size() == 0) buffer_ = beast::flat_buffer();
    keepAlive_ = message.keep_alive();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.body = std::move(message.body());
    beast::error_code ec2;
    auto peer = stream_.socket().remote_endpoint(ec2);
    if (!ec2) request.remoteAddress = peer.address().to_string();
    for (const auto& field : message)
      request.headers.emplace_back(
          Lower(std::string_view(field.name_string().data(), field.name_string().size())),
          std::string(field.value()));
    // One request's fault costs that request only: it is answered 500 and the node goes on.
    try {
      handler_(request, shared_from_this());
    } catch (const std::exception& e) {
      FailRequest(request, e.what());
    } catch (...) {
      FailRequest(request, "unknown exception");
    }
  }

  void FailRequest(const HttpRequest& request, const char* what) {
    platform::LogError("tanks-server: " + request.method + " " + PathOf(request.target) +
                       " failed: " + what);
    if (answered_) return Shutdown();  // part of an answer may be on its way already
    keepAlive_ = false;
    Write({500, R"({"error":"internal error"})"});
  }

  void Write(HttpResponse r) {
    if (closed_ || streaming_ || answered_) return;
    answered_ = true;
    response_.emplace(static_cast<http::status>(r.status), 11);
    response_->set(http::field::content_type, r.contentType);
    response_->set(http::field::cache_control, "no-store");
    for (const auto& [k, v] : r.headers) response_->set(k, v);
    response_->body() = std::move(r.body);
    response_->keep_alive(keepAlive_);
    response_->prepare_payload();
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->response_.reset();
                        if (ec || !self->keepAlive_) return self->Shutdown();
                        self->ReadRequest();
                      });
  }

  void Queue(std::string data) {
    // A peer that stopped reading: past its own share, or behind while all streams together
    // hold the node's bound. Peers that keep up hold nothing queued and are never closed.
    const size_t total = shared_.queuedBytes.load();
    if (unsent_ + data.size() > shared_.options.maxQueuedBytesPerStream ||
        (unsent_ > 0 && total + data.size() > shared_.options.maxQueuedBytes))
      return Shutdown();
    unsent_ += data.size();
    shared_.queuedBytes += data.size();
    outbox_.push_back(std::move(data));
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (outbox_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    net::async_write(stream_, net::buffer(outbox_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (self->closed_) {
                         self->DropOutbox();
                         self->writing_ = false;
                         return;
                       }
                       self->unsent_ -= self->outbox_.front().size();
                       self->shared_.queuedBytes -= self->outbox_.front().size();
                       self->outbox_.pop_front();
                       if (ec) return self->Shutdown();
                       self->WriteNext();
                     });
  }

  // A stream's peer sends nothing; a finished read means it went away.
  void WatchForClose() {
    stream_.async_read_some(net::buffer(probe_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              // Bytes that do arrive are discarded and the read starts again. This
                              // read is what notices a peer leaving while no events are being
                              // sent.
                              if (ec) return self->Shutdown();
                              self->WatchForClose();
                            });
  }

  void Shutdown() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    // A write in flight still owns the front of the queue; its completion empties it.
    if (!writing_) DropOutbox();
    StopAwaiting();
    Release();
    FinishClose();
  }

  void DropOutbox() {
    shared_.queuedBytes -= unsent_;
    unsent_ = 0;
    outbox_.clear();
  }

  // The connection awaits a request: it joins the end of the node's list (on its strand).
  void StartAwaiting() {
    std::lock_guard lock(shared_.mutex);
    if (awaiting_) return;
    awaitingAt_ = shared_.awaiting.insert(shared_.awaiting.end(), {NowMs(), weak_from_this()});
    awaiting_ = true;
  }
  void StopAwaiting() {
    std::lock_guard lock(shared_.mutex);
    if (!awaiting_) return;
    shared_.awaiting.erase(awaitingAt_);
    awaiting_ = false;
  }

  // Gives the connection's place in its address's bound back, once.
  void Release() {
    if (released_) return;
    released_ = true;
    shared_.Leave(address_);
  }

  void FinishClose() {
    // The callback is moved out before the call, so a second close finds nothing to run and what
    // it captured is released afterwards.
    if (auto f = std::move(onClosed_)) {
      onClosed_ = nullptr;
      f();
    }
  }

  beast::tcp_stream stream_;
  const RequestHandler& handler_;
  Shared& shared_;
  const std::string address_;
  // In the node's list of connections awaiting a request (guarded by shared_.mutex).
  bool awaiting_ = false;
  std::list<Shared::Awaiting>::iterator awaitingAt_;
  bool released_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::deque<std::string> outbox_;
  size_t unsent_ = 0;
  bool keepAlive_ = true;
  bool answered_ = false;  // the current request has its answer (or its event stream)
  bool streaming_ = false;
  bool writing_ = false;
  bool closed_ = false;
  std::function<void()> onClosed_;
  char probe_[16];
};

class BeastServer final : public HttpServer {
 public:
  BeastServer(const HttpServerOptions& options, RequestHandler handler)
      : options_(options), shared_(options_), handler_(std::move(handler)), acceptor_(ioc_), retry_(ioc_) {}

  bool Listen(std::string& error) {
    beast::error_code ec;
    auto address = net::ip::make_address(options_.address, ec);
    if (ec) {
      error = "bad address " + options_.address;
      return false;
    }
    tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec && options_.reusePort) {
      int one = 1;
      if (setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        ec = beast::error_code(errno, boost::system::system_category());
    }
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "cannot listen on " + options_.address + ":" + std::to_string(options_.port) +
              ": " + ec.message();
      return false;
    }
    Accept();
    Sweep();
    return true;
  }

  uint16_t Port() const override { return acceptor_.local_endpoint().port(); }
  int OpenConnections() const override { return shared_.open.load(); }

  void Every(std::chrono::milliseconds period, std::function<void()> task) override {
    auto timer = std::make_shared<net::steady_timer>(ioc_);
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [timer, period, task = std::move(task), weak = std::weak_ptr(tick)] {
      timer->expires_after(period);
      timer->async_wait([&task, weak](beast::error_code ec) {
        if (ec) return;
        try {
          task();
        } catch (const std::exception& e) {
          platform::LogError(std::string("tanks-server: periodic task failed: ") + e.what());
        }
        if (auto t = weak.lock()) (*t)();
      });
    };
    ticks_.push_back(tick);
    (*tick)();
  }

  void Run() override {
    // Signals through Asio: stopping from a raw signal handler could deadlock on the
    // scheduler's own lock.
    net::signal_set signals(ioc_, SIGINT, SIGTERM);
    signals.async_wait([this](beast::error_code ec, int) {
      if (!ec) ioc_.stop();
    });
    std::vector<std::thread> threads;
    for (int i = 1; i < options_.threads; ++i) threads.emplace_back([this] { RunThread(); });
    RunThread();
    for (auto& t : threads) t.join();
  }

  void Stop() override { ioc_.stop(); }

 private:
  // A completion handler that throws ends that handler's work only: the thread logs it and
  // goes on serving (Asio allows run() to be called again after an exception).
  void RunThread() {
    while (true) {
      try {
        ioc_.run();
        return;
      } catch (const std::exception& e) {
        platform::LogError(std::string("tanks-server: network thread caught: ") + e.what());
      } catch (...) {
        platform::LogError("tanks-server: network thread caught an unknown exception");
      }
    }
  }

  void Accept() {
    acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
      if (ec) {
        // Out of file descriptors: the connections awaiting a request longest make room,
        // and accepting waits a little instead of spinning on the error.
        platform::LogWarning("tanks-server: accept failed: " + ec.message());
        CloseAwaiting(16, kRoomAfterMs);
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](beast::error_code) { Accept(); });
        return;
      }
      beast::error_code ignored;
      auto peer = s.remote_endpoint(ignored);
      std::string address = ignored ? std::string() : peer.address().to_string();
      // Short of descriptors, each address opens a bounded number of connections a second:
      // one that comes back as fast as it is closed costs the node an accept, no more.
      const bool short_ = shared_.open.load() >= options_.maxConnections - kSpareConnections;
      if (short_ && !connectRate_.Take(address)) {
        s.close(ignored);
        return Accept();
      }
      std::string refusal;
      if (!shared_.Admit(address)) {
        refusal = R"({"error":"too many connections from this address"})";
      } else if (shared_.open.load() > options_.maxConnections && CloseAwaiting(2, kRoomAfterMs) == 0) {
        // Past the bound, a newcomer comes in only where an old idle connection makes room.
        shared_.Leave(address);
        refusal = R"({"error":"this node holds all the connections it can; try again"})";
      }
      if (!refusal.empty()) {
        // The answer fits any fresh socket's send buffer: written at once, never waited on.
        std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                             "Content-Length: " + std::to_string(refusal.size()) +
                             "\r\nConnection: close\r\n\r\n" + refusal;
        s.non_blocking(true, ignored);
        s.send(net::buffer(answer), 0, ignored);
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
        return Accept();
      }
      s.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(std::move(s), handler_, shared_, std::move(address))->Start();
      // Short of descriptors: the connections that have awaited their request longest make
      // room, two for each new one, so a flood of half-sent requests cannot starve the rest;
      // a client that sends its request as it connects is never that old.
      if (shared_.open.load() >= options_.maxConnections - kSpareConnections)
        CloseAwaiting(2, kRoomAfterMs);
      Accept();
    });
  }

  // Closes up to `count` of the connections that have awaited their request longest, if
  // they have awaited it at least `minAgeMs`.
  size_t CloseAwaiting(size_t count, int64_t minAgeMs) {
    std::vector<std::shared_ptr<Connection>> chosen;
    const int64_t now = NowMs();
    {
      std::lock_guard lock(shared_.mutex);
      for (auto it = shared_.awaiting.begin(); it != shared_.awaiting.end() && chosen.size() < count; ++it) {
        if (now - it->sinceMs < minAgeMs) break;
        if (auto c = it->connection.lock()) chosen.push_back(std::move(c));
      }
    }
    for (auto& c : chosen) c->CloseIfAwaiting();
    return chosen.size();
  }

  // While the node is busy, closes connections that have awaited their request longer than
  // the busy bound, the ones that came before the node got busy included.
  void Sweep() {
    auto timer = std::make_shared<net::steady_timer>(ioc_);
    timer->expires_after(std::chrono::milliseconds(250));
    timer->async_wait([this, timer](beast::error_code ec) {
      if (ec) return;
      if (shared_.open.load() >= options_.busyConnections)
        CloseAwaiting(SIZE_MAX, int64_t{options_.busyRequestSeconds} * 1000);
      Sweep();
    });
  }

  HttpServerOptions options_;
  Shared shared_;
  AddressRate connectRate_{kShortConnectBurst, kShortConnectsPerSecond};
  RequestHandler handler_;
  // Declared after `handler_` and before the acceptor and timer: members are destroyed in reverse,
  // so the acceptor and timer go before their context, and connections held by pending callbacks
  // go while the handler still exists.
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::vector<std::shared_ptr<std::function<void()>>> ticks_;
};

}  // namespace

std::unique_ptr<HttpServer> HttpServer::Create(const HttpServerOptions& options,
                                               RequestHandler handler, std::string& error) {
  auto server = std::make_unique<BeastServer>(options, std::move(handler));
  if (!server->Listen(error)) return nullptr;
  return server;
}

}  // namespace server
