// HTTP client: small requests with text bodies (JSON in practice) to web services, without
// blocking the frame loop.
//
// Send() returns at once; the request runs on one of the client's worker threads with its own
// timeout (connect, read and write each bounded by `timeoutSeconds`), and its completion is
// posted to the MainThreadQueue given at construction, so the handler runs on the main thread
// during a later frame. The body comes back as text: callers parse it themselves (see
// platform/json.h), so no JSON library type crosses this header.
// Ownership: the program (or a test) creates one HttpClient and keeps it for the World's life;
// the queue must outlive it. Destroying the client cancels the requests still running or
// waiting: their handlers are never called.
// Threading: Send/Cancel/WaitIdle on the main thread; handlers on the main thread via the queue.
// A handler that touches a component must check that the component still exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/main_thread_queue.h"

namespace platform {

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE
  // "http://host[:port]/path?query" or "https://...". Anything else fails with an error.
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                              // sent for POST, PUT and PATCH
  std::string contentType = "application/json";  // of `body`
  double timeoutSeconds = 10.0;                  // per connect, read and write; > 0

  // Whether `body`, with its Content-Type, goes out: for POST, PUT and PATCH only.
  bool SendsBody() const { return method == "POST" || method == "PUT" || method == "PATCH"; }
};

// How a request ended. `error` is empty exactly when the service answered with a status
// below 400; otherwise it says why (no connection, timeout, bad address, "HTTP 404 ...").
// `status` is 0 when no answer arrived. `body` holds whatever the service sent, error pages too.
struct HttpResponse {
  int status = 0;
  std::string error;
  std::string body;
  bool ok() const { return error.empty(); }
};

using HttpHandler = std::function<void(const HttpResponse&)>;
using HttpRequestId = std::uint64_t;  // 0 is never handed out

class HttpClient {
 public:
  // `workers` requests may run at the same time (at least 1); further ones wait their turn.
  explicit HttpClient(MainThreadQueue& mainThread, int workers = 2);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpRequestId Send(HttpRequest request, HttpHandler done);
  HttpRequestId Get(std::string url, double timeoutSeconds, HttpHandler done);
  // The handler of request `id` will not be called (a running request still finishes on its
  // thread). Unknown or finished ids are ignored.
  void Cancel(HttpRequestId id);
  // Blocks until every request sent so far has posted its completion (tests, shutdown).
  void WaitIdle();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Splits "scheme://host[:port]/path?q" into "scheme://host[:port]" and "/path?q" ("/" when the
// address has no path). False for anything but http and https addresses with a host.
bool SplitHttpUrl(const std::string& url, std::string& origin, std::string& target);

}  // namespace platform
