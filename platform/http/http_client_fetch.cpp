// The page's HTTP client: the browser's fetch (Emscripten's fetch API), asynchronous on the
// page's one thread. The browser calls back between frames; the completion is then posted to
// the main-thread queue like the desktop client's, so handlers run at the same point of a frame.
// The browser keeps its own limit of parallel requests, so `workers` is not needed here.
// Addresses may be absolute http(s) addresses or paths of the page's own origin ("/api/...").
#include <emscripten/fetch.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/http.h"

namespace platform {
namespace {

bool IsAcceptedUrl(const std::string& url) {
  std::string origin, target;
  if (SplitHttpUrl(url, origin, target)) return true;
  // The page's own origin: a path, never a protocol-relative "//host".
  return url.size() >= 1 && url[0] == '/' && (url.size() == 1 || url[1] != '/') &&
         url.find_first_of(" \t\r\n") == std::string::npos;
}

// What the browser's callbacks reach. It outlives the client while requests are in flight,
// so an answer arriving after the client is gone finds `alive` false and does nothing.
struct FetchShared {
  explicit FetchShared(MainThreadQueue& q) : mainThread(q) {}
  MainThreadQueue& mainThread;  // used only while `alive`
  bool alive = true;
  std::unordered_set<HttpRequestId> inFlight;
  std::unordered_set<HttpRequestId> cancelled;  // a subset of inFlight
};

// One request, owned by the browser from emscripten_fetch until its callback deletes it.
struct Flight {
  std::shared_ptr<FetchShared> shared;
  HttpRequestId id = 0;
  HttpHandler done;
  HttpRequest request;
  std::vector<std::string> headerText;  // keeps the header strings alive for fetch
  std::vector<const char*> headerPointers;
};

void Finished(emscripten_fetch_t* fetch) {
  std::unique_ptr<Flight> flight(static_cast<Flight*>(fetch->userData));
  HttpResponse response;
  response.status = fetch->status;
  if (fetch->data && fetch->numBytes > 0) response.body.assign(fetch->data, static_cast<size_t>(fetch->numBytes));
  if (fetch->status == 0) {
    response.error = "could not reach " + flight->request.url + " (no connection, refused or timed out)";
  } else if (fetch->status >= 400) {
    response.error = "HTTP " + std::to_string(fetch->status) + " " + fetch->statusText;
  }
  emscripten_fetch_close(fetch);
  FetchShared& shared = *flight->shared;
  shared.inFlight.erase(flight->id);
  const bool wasCancelled = shared.cancelled.erase(flight->id) > 0;
  if (!shared.alive || wasCancelled || !flight->done) return;
  shared.mainThread.Post([keep = flight->shared, done = std::move(flight->done), response = std::move(response)] {
    if (keep->alive) done(response);
  });
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(MainThreadQueue& q) : shared(std::make_shared<FetchShared>(q)) {}
  std::shared_ptr<FetchShared> shared;
  HttpRequestId nextId = 1;

  HttpRequestId Send(HttpRequest request, HttpHandler done) {
    const HttpRequestId id = nextId++;
    if (!IsAcceptedUrl(request.url)) {
      HttpResponse response;
      response.error = "Invalid address: " + request.url;
      shared->mainThread.Post([keep = shared, done = std::move(done), response] {
        if (keep->alive && done) done(response);
      });
      return id;
    }
    auto flight = std::make_unique<Flight>();
    flight->shared = shared;
    flight->id = id;
    flight->done = std::move(done);
    flight->request = std::move(request);
    const HttpRequest& r = flight->request;
    const bool hasBody = r.SendsBody();
    for (const auto& [name, value] : r.headers) {
      flight->headerText.push_back(name);
      flight->headerText.push_back(value);
    }
    if (hasBody) {
      flight->headerText.push_back("Content-Type");
      flight->headerText.push_back(r.contentType);
    }
    for (const std::string& text : flight->headerText) flight->headerPointers.push_back(text.c_str());
    flight->headerPointers.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strncpy(attr.requestMethod, r.method.c_str(), sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.timeoutMSecs = static_cast<unsigned long>(std::max(r.timeoutSeconds, 0.001) * 1000.0);
    attr.requestHeaders = flight->headerPointers.data();
    if (hasBody) {
      attr.requestData = r.body.data();
      attr.requestDataSize = r.body.size();
    }
    attr.onsuccess = &Finished;
    attr.onerror = &Finished;
    shared->inFlight.insert(id);
    Flight* raw = flight.release();  // the callback takes it back
    attr.userData = raw;
    emscripten_fetch(&attr, raw->request.url.c_str());
    return id;
  }
};

HttpClient::HttpClient(MainThreadQueue& mainThread, int) : impl_(std::make_unique<Impl>(mainThread)) {}

// Requests still running are left to the browser; their answers are dropped.
HttpClient::~HttpClient() { impl_->shared->alive = false; }

HttpRequestId HttpClient::Send(HttpRequest request, HttpHandler done) {
  return impl_->Send(std::move(request), std::move(done));
}

void HttpClient::Cancel(HttpRequestId id) {
  if (impl_->shared->inFlight.count(id)) impl_->shared->cancelled.insert(id);
}

// The page cannot block: a request finishes only when the browser gets control back.
void HttpClient::WaitIdle() {}

}  // namespace platform
