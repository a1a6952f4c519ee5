// Remote account services over tanks-server's HTTP API (see server/api.h for its routes).
#include "platform/account_server.h"

#include <fcntl.h>

#include <cstdio>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "platform/device.h"
#include "platform/http.h"
#include "platform/log.h"

namespace platform {
namespace {

using nlohmann::json;

// The session of the signed-in account, shared by the sign-in state and the database.
struct SessionState {
  // The main thread sets the token while listener threads read it, so both go through this lock;
  // mutable lets the const getter take it.
  mutable std::mutex mutex;
  std::string token;
  // Returns a copy, so the lock is not held while a request is built or sent.
  std::string Token() const {
    std::lock_guard lock(mutex);
    return token;
  }
  void Set(std::string t) {
    std::lock_guard lock(mutex);
    token = std::move(t);
  }
};

// This installation's tag for the server: its sessions are named by it, so a logout ends all
// of them. A digest of the device id, never the id itself.
std::string DeviceTag() {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : "tanks-session-device:" + DeviceUniqueId()) hash = (hash ^ c) * 1099511628211ull;
  char text[24];
  std::snprintf(text, sizeof text, "d%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Prefers the server's own reason: status 403 with {"error":"banned"} becomes "HTTP 403: banned".
// Parsing with exceptions off turns a body that is not JSON into a value that is no object, and
// the transport error is used instead.
std::string ErrorOf(const platform::HttpResponse& r) {
  auto j = json::parse(r.body, nullptr, false);
  if (j.is_object() && j["error"].is_string())
    return "HTTP " + std::to_string(r.status) + ": " + j["error"].get<std::string>();
  return r.error.empty() ? "unexpected answer" : r.error;
}

// A missing "exists" counts as true, but without a "value" the snapshot is still marked as not
// existing.
DataSnapshot SnapshotOf(const json& j) {
  DataSnapshot s;
  s.exists = j.value("exists", true) && j.contains("value");
  if (!s.exists) return s;
  const json& v = j["value"];
  // Only integers and strings are data here; a fraction, a boolean or null is reported as not
  // existing.
  if (v.is_number_integer()) s.value = v.get<std::int64_t>();
  else if (v.is_string()) s.value = v.get<std::string>();
  else s.exists = false;
  return s;
}

DataResult ResultOf(const platform::HttpResponse& r) {
  DataResult out;
  out.completed = true;
  auto j = json::parse(r.body, nullptr, false);
  if (!r.ok()) {
    out.faulted = true;
    out.error = ErrorOf(r);
    // No answer, or a server that could not serve it now: the same call may work later. A
    // 4xx is the server's rules speaking, and sending it again changes nothing.
    out.unreachable = r.status == 0 || r.status >= 500 || r.status == 429;
    if (j.is_object() && j["secondsLeft"].is_number_integer()) out.retryAfterSeconds = j["secondsLeft"].get<std::int64_t>();
    return out;
  }
  if (!j.is_object()) {
    out.faulted = true;
    out.unreachable = true;  // something in between answered, not the server
    out.error = "malformed answer";
    return out;
  }
  out.snapshot = SnapshotOf(j);
  if (j["matchToken"].is_string()) out.token = j["matchToken"].get<std::string>();
  out.replayed = j.value("replayed", false) == true;
  return out;
}

// Runs a call on the main thread once its time has come, unless replaced, cancelled or
// destroyed first: the retries of the device's sign-in wait here, not on the frame loop.
class DelayedCall {
 public:
  explicit DelayedCall(MainThreadQueue& mainThread) : mainThread_(mainThread), thread_([this] { Run(); }) {}
  ~DelayedCall() {
    *alive_ = false;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void After(double seconds, std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      due_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(seconds));
      work_ = std::move(work);
    }
    wake_.notify_all();
  }
  void Cancel() {
    std::lock_guard lock(mutex_);
    work_ = {};
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!work_) {
        wake_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < due_) {
        wake_.wait_until(lock, due_);
        continue;
      }
      mainThread_.Post([alive = alive_, work = std::exchange(work_, {})] {
        if (*alive) work();
      });
    }
  }

  MainThreadQueue& mainThread_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read and cleared on the main thread
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::function<void()> work_;
  std::chrono::steady_clock::time_point due_{};
  std::thread thread_;  // last: starts after everything it uses exists
};

class ServerAuth final : public AuthService {
 public:
  ServerAuth(std::string url, std::filesystem::path file, std::string name,
             std::shared_ptr<SessionState> session, MainThreadQueue& mainThread)
      : url_(std::move(url)), file_(std::move(file)), name_(std::move(name)),
        session_(std::move(session)), http_(mainThread, 1), retry_(mainThread) {
    SignInDeviceAccount();
  }

  std::optional<AuthUser> currentUser() const override { return user_; }
  bool IsSignedIn(std::string_view userId) const override { return user_ ? user_->userId == userId : userId.empty(); }
  bool signingIn() const override { return trying_ && !user_; }

  void SignOut() override {
    trying_ = false;
    retry_.Cancel();
    if (!user_) return;
    platform::HttpRequest r{"POST", url_ + "/auth/signout", {{"Authorization", "Bearer " + session_->Token()}}, "", "application/json", 10.0};
    http_.Send(std::move(r), [](const platform::HttpResponse&) {});
    session_->Set("");
    user_.reset();
    stateChanged_.Raise();
  }

  // A Google ID token or a Facebook access token is checked by the server, which answers with
  // a session of the provider's account; that session replaces the current one, as the
  // device's own sign-in does. The token travels only in the request body and is never logged.
  void SignIn(const AuthCredential& credential, SignInHandler done) override {
    using Provider = AuthCredential::Provider;
    if (credential.provider == Provider::Local) return AuthService::SignIn(credential, std::move(done));
    const std::string provider = ProviderName(credential.provider);
    // The fault's text is shown and logged by the screen: it never carries the token, even
    // if a server echoed it back (a text too short to be a token is left alone).
    auto fail = [provider, token = credential.token](SignInHandler& handler, std::string why) {
      for (size_t at; token.size() >= 16 && (at = why.find(token)) != std::string::npos;)
        why.replace(at, token.size(), "(token)");
      SignInResult refused;
      refused.faulted = true;
      refused.error = "The " + provider + " sign-in at the account server failed: " + why;
      if (handler) handler(refused);
    };
    if (credential.token.empty()) return fail(done, "the provider gave no token");
    const bool google = credential.provider == Provider::Google;
    json body = {{google ? "idToken" : "accessToken", credential.token}, {"device", DeviceTag()}};
    platform::HttpRequest r{"POST", url_ + (google ? "/auth/google" : "/auth/facebook"), {}, body.dump(),
                            "application/json", 10.0};
    http_.Send(std::move(r), [this, fail, done = std::move(done)](const platform::HttpResponse& answer) mutable {
      auto j = json::parse(answer.body, nullptr, false);
      if (!answer.ok()) return fail(done, ErrorOf(answer));
      if (!j.is_object() || !j["session"].is_string() || !j["userId"].is_string() || j["session"].empty())
        return fail(done, "malformed answer");
      std::string shown = j["displayName"].is_string() ? j["displayName"].get<std::string>() : "";
      session_->Set(j["session"]);
      user_ = AuthUser{j["userId"], shown.empty() ? name_ : shown};
      trying_ = false;  // the provider's account replaces the device's own for this run
      retry_.Cancel();
      stateChanged_.Raise();
      SignInResult result;
      result.user = user_;
      if (done) done(result);
    });
  }

 private:
  void SignInDeviceAccount() {
    json body = json::object();
    std::ifstream in(file_);
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      auto saved = json::parse(s.str(), nullptr, false);
      if (saved.is_object() && saved["userId"].is_string() && saved["accountKey"].is_string())
        body = {{"userId", saved["userId"]}, {"accountKey", saved["accountKey"]}};
    }
    bool fresh = body.empty();
    body["device"] = DeviceTag();
    platform::HttpRequest r{"POST", url_ + "/auth/local", {}, body.dump(), "application/json", 10.0};
    http_.Send(std::move(r), [this, fresh](const platform::HttpResponse& answer) {
      if (!trying_ || user_) return;  // signed out, or another sign-in came first
      auto j = json::parse(answer.body, nullptr, false);
      if (!answer.ok() || !j.is_object() || !j["session"].is_string() || !j["userId"].is_string()) {
        // Down, slow or busy: try again soon, and keep trying for the whole run, so the
        // player is signed in as soon as the server answers. A refusal stays a refusal.
        const bool later = answer.status == 0 || answer.status >= 500 || answer.status == 429 || answer.ok();
        if (!later) {
          trying_ = false;
          LogError("Account server sign-in failed: " + ErrorOf(answer));
          return;
        }
        if (attempts_++ % 10 == 0) {
          LogWarning("Account server sign-in failed: " + ErrorOf(answer) + "; trying again every few seconds.");
        }
        retry_.After(backoff_, [this] { SignInDeviceAccount(); });
        backoff_ = std::min(backoff_ * 2, kLastRetrySeconds);
        return;
      }
      if (fresh && !SaveCredentials(j["userId"], j.value("accountKey", ""))) return;
      session_->Set(j["session"]);
      user_ = AuthUser{j["userId"], name_};
      trying_ = false;
      if (attempts_ > 0) LogInfo("Account server: signed in after " + std::to_string(attempts_ + 1) + " attempts.");
      stateChanged_.Raise();
    });
  }

  // The account key is this device's only way back into its account: kept readable by this
  // user alone, and never logged.
  bool SaveCredentials(const std::string& userId, const std::string& key) {
    // The error code is not examined: if the directory cannot be made, the open below fails and is
    // reported there.
    std::error_code ec;
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string text = json({{"userId", userId}, {"accountKey", key}}).dump();
    // A short write counts as failure, and fsync must succeed too, before the account is taken as
    // kept.
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!ok) LogError("Account server: cannot keep the account in " + file_.string());
    return ok;
  }

  std::string url_;
  std::filesystem::path file_;
  std::string name_;
  std::shared_ptr<SessionState> session_;
  std::optional<AuthUser> user_;
  HttpClient http_;
  // The device's own sign-in, retried from half a second, doubling to kLastRetrySeconds.
  static constexpr double kLastRetrySeconds = 8.0;
  bool trying_ = true;
  int attempts_ = 0;
  double backoff_ = 0.5;
  DelayedCall retry_;
};

// One value listener: a server-sent event stream on its own thread, reconnecting with
// backoff and resuming from the last version it received.
class StreamListener {
 public:
  StreamListener(std::string origin, std::string target, std::shared_ptr<SessionState> session,
                 MainThreadQueue& mainThread, DataHandler handler)
      : origin_(std::move(origin)), target_(std::move(target)), session_(std::move(session)),
        mainThread_(mainThread), handler_(std::move(handler)) {
    // Started in the body, when all members are initialised, since Run uses them at once.
    thread_ = std::thread([this] { Run(); });
  }

  // The flag goes down first, so results already queued for the main thread are dropped. Then
  // stop_ is set and the open stream broken off under the lock, the backoff wait is woken, and
  // join waits for Run to return.
  ~StreamListener() {
    alive_->store(false);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      if (client_) client_->stop();
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  // The queued call owns copies of the flag and the handler, so it does not touch the listener,
  // which may be gone by the time it runs.
  void Post(DataResult r) {
    mainThread_.Post([alive = alive_, handler = handler_, r = std::move(r)] {
      if (*alive && handler) handler(r);
    });
  }

  // Takes complete events, ended by an empty line, off the front of the buffer and leaves a
  // partial one for the next chunk. With "id: 7", a data line, an empty line and then "id: 8" in
  // the buffer, event 7 is posted and "id: 8" stays.
  void Parse(std::string& buffer, long long& lastId) {
    size_t end;
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      std::istringstream block(buffer.substr(0, end));
      buffer.erase(0, end + 2);
      std::string line, data;
      long long id = -1;
      while (std::getline(block, line)) {
        if (line.rfind("id: ", 0) == 0) id = std::atoll(line.c_str() + 4);
        if (line.rfind("data: ", 0) == 0) data = line.substr(6);
      }
      if (data.empty()) continue;  // a keep-alive
      auto j = json::parse(data, nullptr, false);
      if (!j.is_object()) continue;
      // Advanced only after the data has parsed, so an unreadable event is not counted as seen; an
      // event without an id keeps the earlier one.
      if (id >= 0) lastId = id;
      DataResult r;
      r.completed = true;
      r.snapshot = SnapshotOf(j);
      Post(std::move(r));
    }
  }

  void Run() {
    double backoff = 0.5;
    long long lastId = -1;
    bool reported = false;
    while (!Stopping()) {
      // Read anew for each attempt, so a sign-in that completes meanwhile is picked up at the next
      // connection. While there is no token, the loop only waits.
      std::string token = session_->Token();
      int status = 0;
      if (!token.empty()) {
        httplib::Client client(origin_);
        client.set_connection_timeout(5);
        client.set_read_timeout(90);  // the server sends a keep-alive every 20 s
        {
          std::lock_guard lock(mutex_);
          // Checked under the same lock that publishes client_. Otherwise the destructor could
          // find no client to stop and then wait in join for a stream opened afterwards.
          if (stop_) return;
          client_ = &client;
        }
        httplib::Headers headers = {{"Authorization", "Bearer " + token}, {"Accept", "text/event-stream"}};
        if (lastId >= 0) headers.emplace("Last-Event-ID", std::to_string(lastId));
        std::string buffer;
        client.Get(
            target_, headers,
            [&](const httplib::Response& r) {
              status = r.status;
              // Returning false ends the request before its body reaches the event parser.
              return r.status == 200;
            },
            [&](const char* data, size_t n) {
              buffer.append(data, n);
              Parse(buffer, lastId);
              // Any data proves the connection works, so the next drop is retried after 0.5 s and
              // a later refusal is reported again.
              backoff = 0.5;
              reported = false;
              return !Stopping();
            });
        // Cleared before the client goes out of scope, so the destructor never calls stop on a
        // dead one.
        std::lock_guard lock(mutex_);
        client_ = nullptr;
      }
      // A run of refusals reaches the handler once. A failed connection leaves status at 0 and is
      // retried without a report.
      if (status >= 400 && !reported) {
        DataResult r;
        r.completed = true;
        r.faulted = true;
        r.error = "listening refused: HTTP " + std::to_string(status);
        Post(std::move(r));
        reported = true;
      }
      std::unique_lock lock(mutex_);
      // Returns early when stop_ is set. Without data the waits run 0.5, 1, 2, 4, 8, 16 and then
      // 30 s.
      wake_.wait_for(lock, std::chrono::duration<double>(backoff), [this] { return stop_; });
      backoff = std::min(backoff * 2, 30.0);
    }
  }

  std::string origin_, target_;
  std::shared_ptr<SessionState> session_;
  MainThreadQueue& mainThread_;
  DataHandler handler_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  httplib::Client* client_ = nullptr;
  std::thread thread_;
};

class ServerDatabase final : public Database {
 public:
  ServerDatabase(std::string url, std::shared_ptr<SessionState> session, MainThreadQueue& mainThread)
      : url_(std::move(url)), session_(std::move(session)), mainThread_(mainThread), http_(mainThread, 1) {}

  ~ServerDatabase() override { listeners_.clear(); }

  void Read(std::string_view path, DataHandler done) override { Send("GET", path, "", std::move(done)); }

  void Write(std::string_view path, std::variant<std::int64_t, std::string> value, DataHandler done) override {
    json v = std::holds_alternative<std::int64_t>(value) ? json(std::get<std::int64_t>(value))
                                                         : json(std::get<std::string>(value));
    Send("PUT", path, json({{"value", v}}).dump(), std::move(done));
  }

  // The server's rules decide what an increment may do (server/api.h): spending a battle
  // answers its match token, and the token names the battle whose reward or return it is.
  void Increment(std::string_view path, std::int64_t delta, DataHandler done, std::string token) override {
    json body = {{"increment", delta}};
    if (!token.empty()) body["matchToken"] = token;
    Send("POST", path, body.dump(), std::move(done));
  }

  bool Offers(std::string_view operation) const override { return operation == "recharge"; }

  void Operate(std::string_view path, std::string_view operation, DataHandler done) override {
    if (!Offers(operation)) return Database::Operate(path, operation, std::move(done));
    Send("POST", path, json({{std::string(operation), true}}).dump(), std::move(done));
  }

  // Returns an id even for an invalid path; the fault arrives through the handler, and stopping
  // that id later does nothing.
  ListenerId Listen(std::string_view path, DataHandler handler) override {
    ListenerId id = nextId_++;
    if (!IsValidDataPath(path)) {
      Fail(std::move(handler), "invalid path");
      return id;
    }
    std::string origin, target;
    SplitHttpUrl(url_ + "/listen/" + std::string(path), origin, target);
    listeners_.emplace(id, std::make_unique<StreamListener>(origin, target, session_, mainThread_, std::move(handler)));
    return id;
  }

  // Erasing runs the listener's destructor, so this blocks until its thread has ended, and no
  // result still queued is delivered afterwards.
  void StopListening(ListenerId id) override { listeners_.erase(id); }

  void WaitIdle() override { http_.WaitIdle(); }

 private:
  void Fail(DataHandler done, std::string error, bool unreachable = false) {
    DataResult r;
    r.completed = true;
    r.faulted = true;
    r.unreachable = unreachable;
    r.error = std::move(error);
    mainThread_.Post([done = std::move(done), r] {
      if (done) done(r);
    });
  }

  void Send(const char* method, std::string_view path, std::string body, DataHandler done) {
    if (!IsValidDataPath(path)) return Fail(std::move(done), "invalid path");
    std::string token = session_->Token();
    if (token.empty()) return Fail(std::move(done), "not signed in", /*unreachable=*/true);
    platform::HttpRequest r{method, url_ + "/db/" + std::string(path), {{"Authorization", "Bearer " + token}},
                            std::move(body), "application/json", 10.0};
    http_.Send(std::move(r), [done = std::move(done)](const platform::HttpResponse& answer) {
      if (done) done(ResultOf(answer));
    });
  }

  std::string url_;
  std::shared_ptr<SessionState> session_;
  MainThreadQueue& mainThread_;
  HttpClient http_;
  ListenerId nextId_ = 1;
  std::unordered_map<ListenerId, std::unique_ptr<StreamListener>> listeners_;
};

}  // namespace

AccountServer ConnectAccountServer(const std::string& serverUrl, const std::filesystem::path& credentialsFile,
                                   std::string displayName, MainThreadQueue& mainThread) {
  std::string url = serverUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Shared by both services, which is how a sign-in through one gives the other its token.
  auto session = std::make_shared<SessionState>();
  AccountServer services;
  services.auth = std::make_unique<ServerAuth>(url, credentialsFile, std::move(displayName), session, mainThread);
  services.database = std::make_unique<ServerDatabase>(url, session, mainThread);
  return services;
}

}  // namespace platform
