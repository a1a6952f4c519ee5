#include "platform/oauth.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/os.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A URL-safe random text of `bytes` bytes of entropy; empty when the generator fails.
std::string RandomText(size_t bytes) {
  auto random = crypto::RandomBytes(bytes);
  return random ? crypto::Base64UrlEncode(*random) : std::string();
}

std::string Page(std::string_view message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tank Battle</title></head><body><p>" +
         std::string(message) + "</p></body></html>";
}

// One sign-in in progress: the redirect listener and what it must check. The listener's
// threads and the main thread share it, under `mutex`.
struct Flow {
  std::string state, verifier, redirectUri;
  httplib::Server server;
  std::thread listener, watchdog;
  // Atomic because End polls it without the mutex; it ends that wait when the server quit before
  // ever being seen running.
  std::atomic<bool> listenerDone{false};
  std::mutex mutex;
  std::condition_variable wake;
  bool answered = false;  // a code or an error was taken: nothing more is accepted
  bool ending = false;

  // Stops the listener and the watchdog and waits for both; main thread only.
  void End() {
    {
      // The lock must be gone before the joins below: the handler and the watchdog take the same
      // mutex, so holding it could deadlock.
      std::lock_guard lock(mutex);
      ending = true;
    }
    wake.notify_all();
    // stop() only reaches a server that is already running; the listener thread may not
    // have got that far yet.
    while (!server.is_running() && !listenerDone) std::this_thread::yield();
    server.stop();
    if (listener.joinable()) listener.join();
    if (watchdog.joinable()) watchdog.join();
  }
};

class BrowserSignIn final : public SignInProvider {
 public:
  BrowserSignIn(OAuthSettings settings, HttpClient& http, MainThreadQueue& mainThread, BrowserOpener open)
      : settings_(std::move(settings)), http_(http), mainThread_(mainThread), open_(std::move(open)) {
    if (!open_) open_ = [](const std::string& url) { return OpenUrl(url); };
  }
  ~BrowserSignIn() override {
    // The listener's threads read this provider until they are joined.
    if (flow_) flow_->End();
    // Reset after the join, since PostIfCurrent copies alive_ on the listener's threads. From here
    // on queued work finds it expired and leaves the provider alone.
    alive_.reset();
    if (exchange_) http_.Cancel(exchange_);
  }

  std::string accessToken() const override { return token_; }

  void SignIn(ProviderHandler done) override {
    if (flow_ || exchange_) Finish(Cancelled("A new sign-in replaced this one."));
    done_ = std::move(done);
    auto flow = std::make_shared<Flow>();
    flow->state = RandomText(16);
    flow->verifier = RandomText(32);  // 43 characters, as PKCE asks
    if (flow->state.empty() || flow->verifier.empty()) return Finish(Faulted("no secure random numbers"));
    const int port = flow->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Finish(Faulted("the sign-in answer cannot be received: no loopback port"));
    flow->redirectUri = "http://127.0.0.1:" + std::to_string(port) + "/";
    Listen(flow);
    // The threads may already have posted work, but it runs on the main thread later, when flow_
    // is set and the check in PostIfCurrent can match.
    flow_ = flow;
    // An endpoint that already carries a query, such as one ending in ?p=1, goes on with '&'. The
    // challenge needs no UrlEncode: Base64url letters, digits, '-' and '_' would pass through it
    // unchanged.
    const std::string url = settings_.authorizationEndpoint + (settings_.authorizationEndpoint.find('?') == std::string::npos ? "?" : "&") +
                            "response_type=code&client_id=" + UrlEncode(settings_.clientId) +
                            "&redirect_uri=" + UrlEncode(flow->redirectUri) + "&scope=" + UrlEncode(settings_.scope) +
                            "&state=" + UrlEncode(flow->state) + "&code_challenge=" + PkceChallenge(flow->verifier) +
                            "&code_challenge_method=S256";
    LogInfo(settings_.name + " sign-in: waiting for the browser on " + flow->redirectUri);
    if (!open_(url)) Finish(Faulted("the system browser could not be opened"));
  }

 private:
  static ProviderResult Cancelled(std::string why) {
    ProviderResult r;
    r.cancelled = true;
    r.error = std::move(why);
    return r;
  }
  ProviderResult Faulted(std::string why) const {
    ProviderResult r;
    r.faulted = true;
    r.error = settings_.name + " sign-in: " + why;
    return r;
  }

  // Runs `work` on the main thread while this provider and `flow` are still the current ones.
  void PostIfCurrent(const std::weak_ptr<Flow>& weakFlow, std::function<void(BrowserSignIn&)> work) {
    std::weak_ptr<int> alive = alive_;
    BrowserSignIn* self = this;
    mainThread_.Post([alive, weakFlow, self, work = std::move(work)] {
      auto f = weakFlow.lock();
      // Order matters: self may dangle, so alive is tested before self->flow_ is read. The
      // comparison drops work from a sign-in that has since ended or been replaced.
      if (alive.expired() || !f || self->flow_ != f) return;
      work(*self);
    });
  }

  // The listener's handler and threads hold the flow weakly: the provider owns it, and the
  // threads are joined before it goes.
  void Listen(const std::shared_ptr<Flow>& strong) {
    Flow* f = strong.get();
    // The handler is stored inside the flow's own server, so a strong copy there would be a cycle
    // that keeps the flow alive for good.
    std::weak_ptr<Flow> flow = strong;
    f->server.Get("/", [this, f, flow](const httplib::Request& request, httplib::Response& response) {
      // Test and set of `answered` share one lock, so of several requests and the watchdog just
      // one decides the outcome.
      std::unique_lock lock(f->mutex);
      if (f->answered || f->ending) {
        response.status = 410;
        response.set_content(Page("This sign-in has already ended. You can close this page."), "text/html");
        return;
      }
      // An answer to some other request (a stale tab, a forged link) is refused; the real
      // answer may still come.
      if (request.get_param_value("state") != f->state) {
        response.status = 400;
        response.set_content(Page("This answer does not belong to the game's sign-in."), "text/html");
        return;
      }
      const std::string code = request.get_param_value("code");
      const std::string error = request.get_param_value("error");
      if (code.empty()) {
        f->answered = true;
        response.set_content(Page("Sign-in cancelled. You can close this page and return to the game."), "text/html");
        lock.unlock();
        PostIfCurrent(flow, [error](BrowserSignIn& self) {
          self.EndFlow();
          self.Finish(Cancelled(error.empty() ? "no code in the answer" : error));
        });
        return;
      }
      f->answered = true;
      response.set_content(Page("Signed in. You can close this page and return to the game."), "text/html");
      lock.unlock();
      PostIfCurrent(flow, [code, redirect = f->redirectUri, verifier = f->verifier](BrowserSignIn& self) {
        // EndFlow joins the listener, so it has to run in queued work: called from the handler it
        // would wait for itself.
        self.EndFlow();
        self.Exchange(code, redirect, verifier);
      });
    });
    f->listener = std::thread([f] {
      f->server.listen_after_bind();
      f->listenerDone = true;
    });
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings_.timeoutSeconds));
    f->watchdog = std::thread([this, f, flow, deadline] {
      std::unique_lock lock(f->mutex);
      // True means answered or ending; false means the deadline passed, and setting `answered`
      // then turns a late redirect away with 410.
      if (f->wake.wait_until(lock, deadline, [f] { return f->ending || f->answered; })) return;
      f->answered = true;
      lock.unlock();
      PostIfCurrent(flow, [](BrowserSignIn& self) {
        self.EndFlow();
        self.Finish(Cancelled("the sign-in page was not finished in time"));
      });
    });
  }

  // Ends the listener but keeps the sign-in going (the exchange may follow).
  void EndFlow() {
    if (!flow_) return;
    auto flow = std::move(flow_);
    flow->End();
  }

  void Exchange(const std::string& code, const std::string& redirectUri, const std::string& verifier) {
    HttpRequest request;
    request.method = "POST";
    request.url = settings_.tokenEndpoint;
    request.contentType = "application/x-www-form-urlencoded";
    request.body = "grant_type=authorization_code&code=" + UrlEncode(code) + "&redirect_uri=" + UrlEncode(redirectUri) +
                   "&client_id=" + UrlEncode(settings_.clientId) + "&code_verifier=" + UrlEncode(verifier);
    if (!settings_.clientSecret.empty()) request.body += "&client_secret=" + UrlEncode(settings_.clientSecret);
    std::weak_ptr<int> alive = alive_;
    exchange_ = http_.Send(std::move(request), [this, alive](const HttpResponse& answer) {
      if (alive.expired()) return;
      // Cleared first so that Finish does not cancel a request that has already been answered.
      exchange_ = 0;
      if (!answer.ok()) return Finish(Faulted("the code exchange failed: " + answer.error));
      JsonDocument body;
      std::optional<std::string> token;
      if (body.Parse(answer.body)) token = body.GetString(settings_.tokenField);
      if (!token || token->empty()) return Finish(Faulted("the code exchange answered without " + settings_.tokenField));
      token_ = *token;
      ProviderResult ok;
      ok.token = *token;
      Finish(ok);
    });
  }

  void Finish(const ProviderResult& result) {
    EndFlow();
    if (exchange_) http_.Cancel(exchange_);
    exchange_ = 0;
    if (result.faulted) LogWarning(result.error);
    // Taken out before the call, so a handler that starts a new sign-in does not have its own
    // done_ wiped afterwards.
    ProviderHandler done = std::move(done_);
    done_ = nullptr;
    if (done) done(result);
  }

  OAuthSettings settings_;
  HttpClient& http_;
  MainThreadQueue& mainThread_;
  BrowserOpener open_;
  // Only its lifetime counts; weak copies tell late callbacks whether the provider still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::shared_ptr<Flow> flow_;
  HttpRequestId exchange_ = 0;
  ProviderHandler done_;
  std::string token_;
};

}  // namespace

// `http` and `mainThread` are kept by reference and must outlive the provider.
std::unique_ptr<SignInProvider> MakeBrowserSignIn(OAuthSettings settings, HttpClient& http, MainThreadQueue& mainThread,
                                                  BrowserOpener open) {
  return std::make_unique<BrowserSignIn>(std::move(settings), http, mainThread, std::move(open));
}

}  // namespace platform
