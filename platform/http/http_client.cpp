/*
 * Runs each request as a blocking httplib call on a worker thread and hands the outcome back
 * through the main-thread queue. Send queues a job, a worker takes it and Perform turns it into a
 * response, and the posted completion decides on draining whether the handler still runs. Two
 * locks split the state: Impl's mutex guards the job queue, the running clients and the counters,
 * while MainSide's guards what completions consult. Where both are held, Impl's is taken first.
 */
#include "platform/http.h"

#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace platform {

namespace {

struct Job {
  HttpRequestId id;
  HttpRequest request;
  HttpHandler done;
};

// State the posted completions reach: it lives as long as the last queued completion, so a
// client destroyed before the queue drains leaves them harmless.
struct MainSide {
  std::mutex mutex;
  bool alive = true;
  // An id enters in Send and leaves when its completion is drained, or in Cancel if no worker had
  // taken the job.
  std::unordered_set<HttpRequestId> outstanding;  // sent, completion not yet handled
  std::unordered_set<HttpRequestId> cancelled;    // a subset of outstanding
};

// Splits a timeout into whole seconds and microseconds: 2.5 gives 2 and 500000. Zero and negative
// values are raised to one millisecond.
void SplitSeconds(double seconds, time_t& sec, time_t& usec) {
  double s = std::max(seconds, 0.001);
  sec = static_cast<time_t>(std::floor(s));
  usec = static_cast<time_t>((s - std::floor(s)) * 1e6);
}

// What went wrong on the way, in words a log reader can act on (the library's own names,
// such as "Connection", say little).
std::string TransportError(httplib::Error error, const std::string& origin) {
  switch (error) {
    case httplib::Error::Connection: return "could not connect to " + origin;
    case httplib::Error::ConnectionTimeout: return "no connection to " + origin + " in time";
    case httplib::Error::Read: return "no complete answer from " + origin + " (timed out or cut off)";
    case httplib::Error::Write: return "the request to " + origin + " could not be sent whole";
    case httplib::Error::SSLConnection: return "no secure connection to " + origin;
    case httplib::Error::SSLServerVerification: return "the certificate of " + origin + " was refused";
    default: return httplib::to_string(error) + " (" + origin + ")";
  }
}

}  // namespace

struct HttpClient::Impl {
  MainThreadQueue& mainThread;
  std::shared_ptr<MainSide> mainSide = std::make_shared<MainSide>();
  std::mutex mutex;
  std::condition_variable wake;     // workers: a job or stop
  std::condition_variable settled;  // WaitIdle: a job finished
  std::deque<Job> queue;
  // Points at clients on the stacks of Perform calls, so an entry must be erased under `mutex`
  // before its client goes out of scope.
  std::unordered_map<HttpRequestId, httplib::Client*> running;
  // Jobs queued or being run; a job stops counting once its completion is posted, not once its
  // handler has run.
  size_t unfinished = 0;
  bool stopping = false;
  HttpRequestId nextId = 1;
  std::vector<std::thread> workers;

  explicit Impl(MainThreadQueue& q) : mainThread(q) {}

  // Runs on a worker and blocks until the exchange ends. Failures come back as a response with
  // `error` set, and those found before sending keep status 0.
  HttpResponse Perform(HttpRequestId id, const HttpRequest& request) {
    HttpResponse out;
    std::string origin, target;
    if (!SplitHttpUrl(request.url, origin, target)) {
      out.error = "Invalid address: " + request.url;
      return out;
    }
    httplib::Client client(origin);
    if (!client.is_valid()) {
      out.error = "Unsupported address: " + request.url;
      return out;
    }
    time_t sec, usec;
    SplitSeconds(request.timeoutSeconds, sec, usec);
    client.set_connection_timeout(sec, usec);
    client.set_read_timeout(sec, usec);
    client.set_write_timeout(sec, usec);
    {
      std::lock_guard lock(mutex);
      // Checked under the same lock that registers the client, so no client is added to `running`
      // after the destructor has walked it.
      if (stopping) {
        out.error = "Cancelled";
        return out;
      }
      running[id] = &client;
    }
    httplib::Request req;
    req.method = request.method;
    req.path = target;
    for (const auto& [name, value] : request.headers) req.set_header(name, value);
    if (request.SendsBody()) {
      req.body = request.body;
      req.set_header("Content-Type", request.contentType);
    }
    httplib::Result result = client.send(req);
    {
      std::lock_guard lock(mutex);
      running.erase(id);
    }
    if (!result) {
      out.error = TransportError(result.error(), origin);
      return out;
    }
    out.status = result->status;
    out.body = std::move(result->body);
    // The body is already stored, so an error page stays readable beside a text such as "HTTP 404
    // Not Found".
    if (out.status >= 400) {
      out.error = "HTTP " + std::to_string(out.status);
      if (!result->reason.empty()) out.error += " " + result->reason;
    }
    return out;
  }

  void WorkerLoop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        // Tested before the queue, so shutdown starts no further job.
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      HttpResponse response = Perform(job.id, job.request);
      // Captures the shared MainSide rather than `this`, because the completion may be drained
      // after Impl is gone.
      mainThread.Post([side = mainSide, id = job.id, done = std::move(job.done),
                       response = std::move(response)]() {
        {
          std::lock_guard lock(side->mutex);
          side->outstanding.erase(id);
          if (!side->alive || side->cancelled.erase(id) > 0) return;
        }
        // Called with the lock released, so a handler may itself call Send or Cancel, which take
        // the same mutex.
        if (done) done(response);
      });
      {
        std::lock_guard lock(mutex);
        // Counted down only after Post; the other way round, WaitIdle could return with a
        // completion not yet in the queue.
        --unfinished;
      }
      settled.notify_all();
    }
  }
};

HttpClient::HttpClient(MainThreadQueue& mainThread, int workers) : impl_(std::make_unique<Impl>(mainThread)) {
  for (int i = 0; i < std::max(workers, 1); ++i) impl_->workers.emplace_back([this] { impl_->WorkerLoop(); });
}

// Marks completions dead first, so whatever the workers still post is dropped. Running clients are
// stopped before the joins, which would otherwise wait for their network calls to end by
// themselves.
HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mainSide->mutex);
    impl_->mainSide->alive = false;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->queue.clear();
    for (auto& [id, client] : impl_->running) client->stop();
  }
  impl_->wake.notify_all();
  for (std::thread& t : impl_->workers) t.join();
}

HttpRequestId HttpClient::Send(HttpRequest request, HttpHandler done) {
  HttpRequestId id;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->nextId++;
    ++impl_->unfinished;
    // The id is outstanding before a worker can take the job, since `mutex` is still held; a
    // completion therefore always finds its id recorded.
    std::lock_guard sideLock(impl_->mainSide->mutex);
    impl_->mainSide->outstanding.insert(id);
    impl_->queue.push_back(Job{id, std::move(request), std::move(done)});
  }
  impl_->wake.notify_one();
  return id;
}

void HttpClient::Cancel(HttpRequestId id) {
  if (id == 0) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Holding `mutex` over search and erase keeps a worker from taking the job in between. A job
    // removed here posts no completion, so its count and outstanding entry are settled on the
    // spot.
    auto it = std::find_if(impl_->queue.begin(), impl_->queue.end(), [&](const Job& j) { return j.id == id; });
    if (it != impl_->queue.end()) {
      impl_->queue.erase(it);
      --impl_->unfinished;
      impl_->settled.notify_all();
      std::lock_guard sideLock(impl_->mainSide->mutex);
      impl_->mainSide->outstanding.erase(id);
      return;
    }
  }
  // Running or already posted: its completion is dropped when it is drained. A request whose
  // handler already ran is no longer outstanding and leaves nothing behind.
  std::lock_guard lock(impl_->mainSide->mutex);
  if (impl_->mainSide->outstanding.count(id)) impl_->mainSide->cancelled.insert(id);
}

// Handlers may still be pending on return: they run when the main-thread queue is drained.
void HttpClient::WaitIdle() {
  std::unique_lock lock(impl_->mutex);
  impl_->settled.wait(lock, [&] { return impl_->unfinished == 0; });
}

}  // namespace platform
