// Fuzz target over what outside parties send tanks-server: the claims of a signed Google
// token, the Graph endpoint's answers, sign-in bodies and database and matchmaker requests.
// Built as a libFuzzer program with clang (scripts/fuzz-server) and, with any compiler, as a
// replay over the seed inputs in fuzz-seeds/ that `make test` runs.
//
// Input: the first byte picks the surface, the rest is its text. Requests reach the real
// handlers (Api and Matchmaker over SQLite in a temporary folder) through an in-process
// exchange. A fault is an answer of 500 (the handler threw and the guard caught it), a
// missing answer, an answer that is not JSON, or a crash; each aborts the run.
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "server/api.h"
#include "server/identity.h"
#include "server/match_store.h"
#include "server/matchmaker.h"
#include "server/store.h"

namespace {

using namespace server;

[[noreturn]] void Fault(const std::string& what) {
  std::fprintf(stderr, "server_fuzz: %s\n", what.c_str());
  std::abort();
}

class NullStream final : public EventStream {
 public:
  void Send(std::string) override {}
  void Close() override {}
};

// Holds the one answer of a request; a started event stream counts as an answer of 200.
class FakeExchange final : public Exchange {
 public:
  void Reply(HttpResponse r) override {
    std::lock_guard lock(mutex_);
    if (answered_) Fault("a request was answered twice");
    answered_ = true;
    response_ = std::move(r);
    done_.notify_all();
  }
  std::shared_ptr<EventStream> StartEvents(std::function<void()> onClosed) override {
    std::lock_guard lock(mutex_);
    if (answered_) Fault("an answered request started events");
    answered_ = true;
    onClosed_ = std::move(onClosed);
    done_.notify_all();
    return std::make_shared<NullStream>();
  }
  // Waits for the answer; ends the stream, as a peer that leaves, when there is one.
  HttpResponse Wait() {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, std::chrono::seconds(10), [this] { return answered_; }))
      Fault("a request got no answer");
    if (auto f = std::move(onClosed_)) {
      lock.unlock();
      f();
      return {200, "{}"};
    }
    return response_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool answered_ = false;
  HttpResponse response_;
  std::function<void()> onClosed_;
};

struct Node {
  ServerConfig config;
  std::unique_ptr<Store> store;
  ListenerHub hub;
  std::unique_ptr<Api> api;
  std::unique_ptr<MatchStore> matches;
  std::unique_ptr<Matchmaker> matchmaker;
  std::string userId, session;

  Node() {
    char pattern[] = "/tmp/tanks-server-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) Fault("mkdtemp");
    dir = pattern;
    config.localSignIn = true;
    config.signInsPerMinute = 1000000000;
    config.sessionRequestBurst = 1e12;
    config.sessionRequestsPerSecond = 1e12;
    config.matchmakerRequestsPerMinute = 1000000000;
    config.maxListeners = 100000;
    // Token checks run to the key set fetch, which meets a closed loopback port at once.
    config.googleClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
    config.googleKeySetUrl = "http://127.0.0.1:9/certs";
    config.facebookGraphUrl = "http://127.0.0.1:9";
    std::string error;
    store = OpenStore("sqlite:" + dir + "/fuzz.db", error);
    if (!store) Fault(error);
    store->SetChangeHandler([this](const std::string& p, const DbValue& v, int64_t version) {
      hub.Publish(p, v, version);
    });
    api = std::make_unique<Api>(config, *store, hub);
    matches = OpenMemoryMatchStore(MatchRulesOf(config));
    matchmaker = std::make_unique<Matchmaker>(config, *matches);
    HttpResponse r = Send("POST", "/auth/local", "{}", false);
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (r.status != 200 || !j.is_object()) Fault("local sign-in failed: " + r.body);
    userId = j["userId"];
    session = j["session"];
  }
  ~Node() {
    api->Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  HttpResponse Send(const std::string& method, const std::string& target, std::string body,
                    bool withSession, HeaderList headers = {}) {
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.body = std::move(body);
    request.remoteAddress = "127.0.0.1";
    request.headers = std::move(headers);
    if (withSession) request.headers.emplace_back("authorization", "Bearer " + session);
    auto exchange = std::make_shared<FakeExchange>();
    HttpResponse matched;
    if (matchmaker->Handle(request, matched)) return matched;
    api->Handle(request, exchange);
    return exchange->Wait();
  }

  std::string dir;
};

Node& TheNode() {
  static Node node;
  return node;
}

void CheckAnswer(const HttpResponse& r, std::string_view input) {
  if (r.status >= 500 && r.status != 503)
    Fault("answer " + std::to_string(r.status) + " for input " + std::string(input));
  if (r.contentType == "application/json" && nlohmann::json::parse(r.body, nullptr, false).is_discarded())
    Fault("answer is not JSON: " + r.body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const bool quiet = [] {
    platform::SetLogSink([](platform::LogLevel, std::string_view) {});
    return true;
  }();
  (void)quiet;
  const uint8_t surface = data[0] % 5, variant = data[1];
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const int64_t now = 1798070400;
  switch (surface) {
    case 0: {  // the claims of a token whose signature held
      VerifyOutcome o = CheckGoogleClaims(text, TheNode().config.googleClientId,
                                          {"https://accounts.google.com"}, now);
      if (o.identity && (!IsValidUserId(o.identity->userId) || o.identity->displayName.size() > kMaxTextBytes ||
                         !IsValidUtf8(o.identity->displayName)))
        Fault("claims gave an identity that cannot be stored");
      return 0;
    }
    case 1: {  // the Graph endpoint's answers
      VerifyOutcome o = ReadFacebookTokenCheck(200, text, "42");
      if (o.identity && !IsValidUserId(o.identity->userId)) Fault("Graph answer gave a bad user id");
      std::string name = ReadFacebookName(200, text);
      if (name.size() > kMaxTextBytes || !IsValidUtf8(name)) Fault("Graph answer gave a bad name");
      return 0;
    }
    case 2: {  // a sign-in body
      static const char* const kProviders[] = {"local", "google", "facebook", "signout"};
      std::string target = std::string("/auth/") + kProviders[variant % 4];
      CheckAnswer(TheNode().Send("POST", target, std::string(text), variant & 4), text);
      return 0;
    }
    case 3: {  // a database body on one of the player's own paths or the options
      Node& node = TheNode();
      static const char* const kMethods[] = {"GET", "PUT", "POST", "DELETE"};
      static const char* const kLeaves[] = {"/wallets/gold/amount", "/battle/amount", "/battle/timestamp"};
      std::string target = (variant & 16) ? "/db/options/versionAndroidKR"
                                          : "/db/players/" + node.userId + kLeaves[(variant >> 2) % 3];
      if (variant & 32) target.replace(0, 3, "/listen");
      CheckAnswer(node.Send(kMethods[variant % 4], target, std::string(text), true), text);
      return 0;
    }
    default: {  // any target and body: the first line is the target
      Node& node = TheNode();
      static const char* const kMethods[] = {"GET", "PUT", "POST", "DELETE", "PATCH"};
      size_t eol = text.find('\n');
      std::string target(text.substr(0, eol));
      std::string body(eol == std::string_view::npos ? "" : text.substr(eol + 1));
      HeaderList headers;
      if (variant & 8) headers.emplace_back("last-event-id", body.substr(0, 24));
      if (variant & 16) headers.emplace_back("x-host-token", body.substr(0, 64));
      CheckAnswer(node.Send(kMethods[variant % 5], target, body, variant & 32, headers), text);
      return 0;
    }
  }
}
