// Browser sign-in against a fake authorization server on 127.0.0.1: the test plays the
// browser (it follows the sign-in address and sends the redirect), and the fake token
// endpoint checks the PKCE proof key before it hands out a token.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/oauth.h"

namespace platform {
namespace {

// Reads the part after the first '?' into a map, decoding the values but not the names. A name
// without '=' gets an empty value, and a repeated name keeps its last one. A '+' stays a plus,
// which suits addresses whose spaces are written as %20.
std::map<std::string, std::string> QueryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  const size_t q = url.find('?');
  if (q == std::string::npos) return out;
  std::string rest = url.substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string pair = rest.substr(0, amp);
    rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    std::string value, raw = eq == std::string::npos ? "" : pair.substr(eq + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      // An escape needs two characters after the percent sign: "a%2Fb" becomes "a/b", while a
      // cut-off "%2" at the end is copied as it stands.
      if (raw[i] == '%' && i + 2 < raw.size()) {
        value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        value += raw[i];
      }
    }
    out[pair.substr(0, eq)] = value;
  }
  return out;
}

// The token endpoint: "good-code" with the right proof key gets a token, anything else 400.
struct FakeAuthorizationServer {
  // The port is bound before the thread starts, so it is known when the constructor returns, and
  // the wait for is_running means that a test can connect at once.
  FakeAuthorizationServer() {
    server.Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      // Recorded before the check, so refused exchanges count too; the handler runs on a server
      // thread, hence the lock shared with Exchanges.
      exchanges.push_back(request.params);
      const bool proved = PkceChallenge(request.get_param_value("code_verifier")) == expectedChallenge;
      if (request.get_param_value("code") == "good-code" && proved &&
          request.get_param_value("grant_type") == "authorization_code") {
        response.set_content(R"({"id_token":"idt-1","access_token":"at-1","token_type":"Bearer"})", "application/json");
      } else {
        response.status = 400;
        response.set_content(R"({"error":"invalid_grant"})", "application/json");
      }
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~FakeAuthorizationServer() {
    // stop() makes listen_after_bind return; without it the join would wait for ever.
    server.stop();
    thread.join();
  }
  size_t Exchanges() {
    std::lock_guard lock(mutex);
    return exchanges.size();
  }

  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<std::multimap<std::string, std::string>> exchanges;
  std::string expectedChallenge;
};

struct BrowserSignInTest : ::testing::Test {
  BrowserSignInTest() {
    settings.name = "Google";
    settings.authorizationEndpoint = "http://127.0.0.1:" + std::to_string(authority.port) + "/auth";
    settings.tokenEndpoint = "http://127.0.0.1:" + std::to_string(authority.port) + "/token";
    settings.clientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example.com";
    settings.clientSecret = "installed-app-secret";
    settings.scope = "openid email";
    settings.tokenField = "id_token";
    // This callback takes the place of opening a browser: it keeps the address, gives the token
    // endpoint the challenge that the later proof key must hash to, and reports whether a browser
    // opened.
    provider = MakeBrowserSignIn(settings, http, queue, [this](const std::string& url) {
      opened = url;
      authority.expectedChallenge = QueryOf(url)["code_challenge"];
      return opens;
    });
  }
  // The browser coming back with `query` on the redirect address; the answer's status, or 0.
  int Redirect(const std::string& query) {
    const std::string redirect = QueryOf(opened)["redirect_uri"];
    httplib::Client browser(redirect.substr(0, redirect.size() - 1));
    auto answer = browser.Get(("/?" + query).c_str());
    return answer ? answer->status : 0;
  }
  std::string State() { return QueryOf(opened)["state"]; }
  void WaitForResult() {
    // The result arrives through the main-thread queue, so the loop has to drain it; 1000 rounds
    // of 5 ms give up after about five seconds.
    for (int i = 0; i < 1000 && !result; ++i) {
      queue.Drain();
      if (!result) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(result) << "the sign-in never ended";
  }
  void Start() {
    provider->SignIn([this](const ProviderResult& r) { result = r; });
  }

  FakeAuthorizationServer authority;
  MainThreadQueue queue;
  HttpClient http{queue};
  OAuthSettings settings;
  std::unique_ptr<SignInProvider> provider;
  std::string opened;
  bool opens = true;
  std::optional<ProviderResult> result;
};

TEST(PkceTest, ChallengeAndEncodingFollowTheStandardForms) {
  // The worked example of the PKCE standard.
  EXPECT_EQ(PkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The '~' is unreserved and stays; a space becomes %20 and a plus %2B, so QueryOf reads both
  // back unchanged.
  EXPECT_EQ(UrlEncode("http://127.0.0.1:5/ a+b&c=d~"), "http%3A%2F%2F127.0.0.1%3A5%2F%20a%2Bb%26c%3Dd~");
}

TEST_F(BrowserSignInTest, CodeFlowRefusesAWrongStateAndExchangesTheCodeOnce) {
  Start();
  const auto query = QueryOf(opened);
  ASSERT_TRUE(opened.starts_with(settings.authorizationEndpoint + "?")) << opened;
  EXPECT_EQ(query.at("response_type"), "code");
  EXPECT_EQ(query.at("client_id"), settings.clientId);
  EXPECT_EQ(query.at("scope"), "openid email");
  EXPECT_EQ(query.at("code_challenge_method"), "S256");
  EXPECT_TRUE(query.at("redirect_uri").starts_with("http://127.0.0.1:")) << query.at("redirect_uri");
  EXPECT_GE(State().size(), 16u);
  EXPECT_EQ(query.count("code_verifier"), 0u) << "the proof key never leaves the program before the exchange";

  // A forged answer is refused and exchanges nothing; the real one still gets through.
  EXPECT_EQ(Redirect("code=forged-code&state=not-" + State()), 400);
  // A missing state is refused like a wrong one.
  EXPECT_EQ(Redirect("code=forged-code"), 400);
  EXPECT_EQ(Redirect("code=good-code&state=" + State()), 200);
  WaitForResult();
  ASSERT_TRUE(result->ok()) << result->error;
  // The token comes from the field named by tokenField, so it is the id token and not "at-1".
  EXPECT_EQ(result->token, "idt-1");
  EXPECT_EQ(provider->accessToken(), "idt-1");

  // Replaying the answer reaches nobody: the listener has stopped.
  EXPECT_NE(Redirect("code=good-code&state=" + State()), 200);
  // Idle first, so that an exchange started by the replay would already be counted.
  http.WaitIdle();
  ASSERT_EQ(authority.Exchanges(), 1u);
  const auto& sent = authority.exchanges[0];
  // The OAuth code exchange must repeat the redirect address of the authorization request, or a
  // real server refuses the code.
  EXPECT_EQ(sent.find("redirect_uri")->second, QueryOf(opened)["redirect_uri"]);
  EXPECT_EQ(sent.find("client_id")->second, settings.clientId);
  EXPECT_EQ(sent.find("client_secret")->second, settings.clientSecret);
}

TEST_F(BrowserSignInTest, FailedSignInsEndCancelledOrFaulted) {
  struct Case {
    const char* name;
    bool opens;
    const char* query;  // after "state=<state>&"; null: no redirect
    bool cancelled, faulted;
    size_t exchanges;
  } cases[] = {
      {"player denied access", true, "error=access_denied", true, false, 0},
      {"code refused by the token endpoint", true, "code=stale-code", false, true, 1},
      {"no browser", false, nullptr, false, true, 0},
  };
  // The cases share one provider and one server, so each clears the old result and counts
  // exchanges as a difference.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    result.reset();
    const size_t before = authority.Exchanges();
    opens = c.opens;
    Start();
    if (c.query) {
      // The state is right, so the browser gets its page with 200 even when the sign-in then
      // fails; the failure shows only in the result.
      EXPECT_EQ(Redirect("state=" + State() + "&" + c.query), 200);
    }
    WaitForResult();
    http.WaitIdle();
    EXPECT_EQ(result->cancelled, c.cancelled);
    EXPECT_EQ(result->faulted, c.faulted) << result->error;
    EXPECT_FALSE(result->ok());
    EXPECT_TRUE(provider->accessToken().empty());
    EXPECT_EQ(authority.Exchanges() - before, c.exchanges);
  }
}

TEST_F(BrowserSignInTest, ANewSignInCancelsTheOneWaiting) {
  Start();
  const std::string firstState = State();
  std::optional<ProviderResult> first = result;
  result.reset();
  std::optional<ProviderResult> replaced;
  // The first handler writes to result and this one to replaced, which tells the two apart. No
  // queue is drained before the check below, so the first must be cancelled inside this call.
  provider->SignIn([&](const ProviderResult& r) { replaced = r; });
  // The first sign-in's handler ran with "cancelled" (it was stored in `result`).
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  EXPECT_NE(State(), firstState) << "every sign-in has its own state";
  result.reset();
  provider.reset();  // destroying the provider mid-sign-in calls nothing and stops the listener
  // Runs whatever was still posted, so a late call to the second handler would be seen.
  queue.Drain();
  EXPECT_FALSE(replaced);
}

}  // namespace
}  // namespace platform
