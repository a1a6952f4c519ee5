// The HTTP client against a real server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http.h"

using namespace platform;

namespace {

// A server on a free loopback port, run on its own thread for the test's life.
class LocalServer {
 public:
  // Open to the tests, which register their handlers here before calling Start.
  httplib::Server server;
  int port = 0;

  // Binds before the thread starts, so the port is known on return, and then waits until the
  // server is running, so the first request is not turned away.
  void Start() {
    port = server.bind_to_any_port("127.0.0.1");
    // A failed ASSERT leaves only this function, not the calling test. The thread is then not
    // started, which is why the destructor asks whether it is joinable.
    ASSERT_GT(port, 0);
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  ~LocalServer() {
    // Has to come before join: the thread sits in listen_after_bind until the server is stopped.
    server.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A gate a server handler waits at until the test opens it (so no test sleeps for a guess).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Wait() {
    std::unique_lock lock(m);
    // The predicate covers a gate opened before the wait began as well as spurious wakeups. The
    // five-second limit keeps a handler from blocking for good if the gate stays shut.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
  }
  void Open() {
    {
      // Setting the flag under the lock keeps a waiter from checking it, finding it false and then
      // sleeping through the notification.
      std::lock_guard lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

// A loopback port that was bound a moment ago and is closed again: nothing listens there.
int FreedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind lets the system choose a free one. getsockname then tells
  // which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Waits for the client's work, then runs the completions as a frame would.
void Settle(HttpClient& client, MainThreadQueue& queue) {
  client.WaitIdle();
  queue.Drain();
}

}  // namespace

TEST(HttpClient, AnswersArriveOnlyThroughTheMainThreadQueue) {
  LocalServer local;
  local.server.Get("/api/timezone/EST", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"datetime":"x"})", "application/json");
  });
  local.Start();
  MainThreadQueue queue;
  // Declared after the queue it refers to, so it is destroyed before it.
  HttpClient client(queue);
  std::thread::id mainThread = std::this_thread::get_id();
  int calls = 0;
  HttpResponse got;
  client.Get(local.Url("/api/timezone/EST"), 2.0, [&](const HttpResponse& r) {
    ++calls;
    got = r;
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
  });
  client.WaitIdle();
  // The answer is complete by now but only waits in the queue. The callback runs inside Drain, on
  // the thread that calls it.
  EXPECT_EQ(calls, 0) << "the handler ran before the queue was drained";
  queue.Drain();
  ASSERT_EQ(calls, 1);
  EXPECT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"datetime":"x"})");
}

TEST(HttpClient, FailuresCarryAnErrorText) {
  LocalServer local;
  local.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page", "text/plain");
  });
  local.Start();
  // Taken once the server holds its own port, so the two cannot be the same.
  int closedPort = FreedPort();
  MainThreadQueue queue;
  HttpClient client(queue);
  struct Case {
    std::string url;
    // 0 stands for a request that got no HTTP answer at all: connection refused, unsupported
    // scheme or unreadable address.
    int status;
  } cases[] = {
      {local.Url("/missing"), 404},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", 0},
      {"ftp://127.0.0.1/", 0},
      {"not an address", 0},
  };
  for (const Case& c : cases) {
    HttpResponse got;
    bool called = false;
    client.Get(c.url, 2.0, [&](const HttpResponse& r) {
      called = true;
      got = r;
    });
    Settle(client, queue);
    // Even an address that cannot be used is reported through the callback, so a caller can rely
    // on hearing back.
    ASSERT_TRUE(called) << c.url;
    EXPECT_FALSE(got.ok()) << c.url;
    EXPECT_FALSE(got.error.empty()) << c.url;
    EXPECT_EQ(got.status, c.status) << c.url;
  }
  // A service that is not there is named, so the log says where the game tried to go.
  HttpResponse closed;
  client.Get("http://127.0.0.1:" + std::to_string(closedPort) + "/x", 2.0, [&](const HttpResponse& r) { closed = r; });
  Settle(client, queue);
  // The text names scheme, host and port but leaves out the path "/x".
  EXPECT_EQ(closed.error, "could not connect to http://127.0.0.1:" + std::to_string(closedPort));
}

TEST(HttpClient, ASlowServiceTimesOutAndOthersStillAnswer) {
  LocalServer local;
  Gate gate;
  local.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("late", "text/plain");
  });
  local.server.Get("/fast", [](const httplib::Request&, httplib::Response& res) { res.set_content("fast", "text/plain"); });
  local.Start();
  MainThreadQueue queue;
  HttpClient client(queue, 2);
  HttpResponse slow, fast;
  // The gate stays shut until both requests are settled, so this one can end only by its 0.2 s
  // limit, well before the gate's own five seconds run out.
  client.Get(local.Url("/slow"), 0.2, [&](const HttpResponse& r) { slow = r; });
  client.Get(local.Url("/fast"), 2.0, [&](const HttpResponse& r) { fast = r; });
  Settle(client, queue);
  // Releases the handler still waiting, so that stopping the server does not have to sit out the
  // gate's limit.
  gate.Open();
  EXPECT_FALSE(slow.ok());
  EXPECT_EQ(slow.status, 0);
  EXPECT_TRUE(fast.ok()) << fast.error;
  EXPECT_EQ(fast.body, "fast");
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
  LocalServer local;
  std::string seen;
  local.server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    // Written on the server's thread. The test reads it after Settle, when the answer has come
    // back.
    seen = req.get_header_value("Authorization") + "|" + req.get_header_value("Content-Type") + "|" + req.body;
    res.status = 201;
    res.set_content(req.body, "application/json");
  });
  local.Start();
  MainThreadQueue queue;
  HttpClient client(queue);
  HttpRequest request;
  request.method = "POST";
  // The query string does not affect routing: the request still reaches the "/echo" handler.
  request.url = local.Url("/echo?x=1");
  // No Content-Type is given. The "application/json" the server sees is filled in by the client.
  request.headers = {{"Authorization", "Bearer t"}};
  request.body = R"({"v":1})";
  HttpResponse got;
  client.Send(request, [&](const HttpResponse& r) { got = r; });
  Settle(client, queue);
  // 201 counts as success too, not just 200.
  EXPECT_TRUE(got.ok()) << got.error;
  EXPECT_EQ(got.status, 201);
  EXPECT_EQ(seen, R"(Bearer t|application/json|{"v":1})");
}

TEST(HttpClient, CancelledAndOrphanedRequestsNeverCallBack) {
  LocalServer local;
  Gate gate;
  local.server.Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("done", "text/plain");
  });
  local.server.Get("/quick", [](const httplib::Request&, httplib::Response& res) { res.set_content("q", "text/plain"); });
  local.Start();
  MainThreadQueue queue;
  int calls = 0;
  {
    HttpClient client(queue, 1);
    HttpRequestId quick = client.Get(local.Url("/quick"), 2.0, [&](const HttpResponse&) { ++calls; });
    // The answer may or may not have arrived by now. Nothing has been drained yet, so in either
    // case the handler must be dropped.
    client.Cancel(quick);
    Settle(client, queue);
    EXPECT_EQ(calls, 0);
    // A request still held by the server when the client goes away: the destructor returns
    // without waiting for the server and the handler is dropped.
    client.Get(local.Url("/held"), 30.0, [&](const HttpResponse&) { ++calls; });
    // Left unsettled like the held one, so the destructor has two outstanding requests to give up.
    client.Get(local.Url("/quick"), 30.0, [&](const HttpResponse&) { ++calls; });
  }
  gate.Open();
  // Drained after the client is gone, to show that nothing left in the queue still reaches the
  // handlers.
  queue.Drain();
  EXPECT_EQ(calls, 0);
}

TEST(HttpClient, SplitsAddresses) {
  struct Case {
    const char* url;
    bool ok;
    const char* origin;
    const char* target;
  } cases[] = {
      {"http://127.0.0.1:8080/api/timezone/EST", true, "http://127.0.0.1:8080", "/api/timezone/EST"},
      {"https://example.test", true, "https://example.test", "/"},
      {"HTTP://host?q=1#frag", true, "HTTP://host", "/?q=1"},
      {"http://", false, "", ""},
      {"http://:80/x", false, "", ""},
      {"file:///etc/passwd", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string origin, target;
    EXPECT_EQ(SplitHttpUrl(c.url, origin, target), c.ok) << c.url;
    // The outputs are compared only on success, so the empty strings in the refused rows are
    // placeholders and promise nothing about what is left in them.
    if (c.ok) {
      EXPECT_EQ(origin, c.origin) << c.url;
      EXPECT_EQ(target, c.target) << c.url;
    }
  }
}
