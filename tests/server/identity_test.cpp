// Google and Facebook sign-in against a fake key set and Graph endpoint on 127.0.0.1, with
// RSA keys made for the test (cjose over OpenSSL): the verifiers, the server's sign-in routes,
// and the game's remote authentication service signing in through them.
#include <cjose/cjose.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/account_server.h"
#include "server/cloud_path.h"
#include "server/identity.h"
#include "server_process.h"

using nlohmann::json;

namespace {

const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
const char* kIssuer = "https://accounts.google.com";
// 63 ASCII letters and a two-byte character: 65 bytes, one past the stored text's bound, so
// a cut at 64 bytes would split the last character.
const std::string kLongName = std::string(63, 'a') + "\xc3\xa9";

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct RsaKey {
  cjose_jwk_t* jwk;
  explicit RsaKey(const char* kid) {
    static const uint8_t e[] = {0x01, 0x00, 0x01};
    cjose_err err;
    jwk = cjose_jwk_create_RSA_random(2048, e, sizeof e, &err);
    cjose_jwk_set_kid(jwk, kid, std::strlen(kid), &err);
  }
  ~RsaKey() { cjose_jwk_release(jwk); }
  json Public() const {
    cjose_err err;
    char* text = cjose_jwk_to_json(jwk, false, &err);
    json j = json::parse(text);
    free(text);
    return j;
  }
};

std::string Sign(const RsaKey& key, const std::string& kid, const json& claims) {
  cjose_err err;
  cjose_header_t* header = cjose_header_new(&err);
  cjose_header_set(header, CJOSE_HDR_ALG, CJOSE_HDR_ALG_RS256, &err);
  cjose_header_set(header, CJOSE_HDR_KID, kid.c_str(), &err);
  std::string text = claims.dump();
  cjose_jws_t* jws = cjose_jws_sign(key.jwk, header, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), &err);
  const char* compact = nullptr;
  cjose_jws_export(jws, &compact, &err);
  std::string out = compact;
  cjose_jws_release(jws);
  cjose_header_release(header);
  return out;
}

std::string Base64Url(const std::string& s) {
  std::string b(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  b.resize(static_cast<size_t>(n));
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

json Claims() {
  return {{"iss", kIssuer}, {"aud", kClientId}, {"sub", "1234"}, {"name", "Ann"},
          {"iat", Now() - 10}, {"exp", Now() + 3600}};
}

// The fake identity providers: Google's key set at /certs, Facebook's Graph at /graph.
class FakeProviders : public ::testing::Test {
 protected:
  void SetUp() override {
    json set = {{"keys", json::array({published_.Public()})}};
    http_.Get("/certs", [this, set](const httplib::Request&, httplib::Response& res) {
      ++keySetFetches_;
      res.set_header("Cache-Control", "public, max-age=3600");
      res.set_content(set.dump(), "application/json");
    });
    http_.Get("/graph/debug_token", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("access_token") != "42|fb-secret") {
        res.status = 400;
        return;
      }
      std::string t = req.get_param_value("input_token");
      json data = {{"is_valid", t != "revoked"}, {"app_id", t == "other-app" ? "999" : "42"},
                   {"user_id", t == "long-name" ? "778" : "777"}};
      if (t == "validity-as-text") data["is_valid"] = "true";
      if (t == "user-as-object") data["user_id"] = json::object();
      res.set_content(json({{"data", data}}).dump(), "application/json");
    });
    http_.Get("/graph/me", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("access_token") == "long-name")
        res.set_content(json({{"id", "778"}, {"name", kLongName}}).dump(), "application/json");
      else res.set_content(R"({"id":"777","name":"Bob"})", "application/json");
    });
    // A key set that fails once told to, and a Graph endpoint that holds every call until
    // released (at most 15 s), for the tests of failing and slow providers.
    http_.Get("/flaky-certs", [this, set](const httplib::Request&, httplib::Response& res) {
      if (keyServerDown_) {
        res.status = 503;
        return;
      }
      res.set_header("Cache-Control", "public, max-age=1");
      res.set_content(set.dump(), "application/json");
    });
    http_.Get("/slowgraph/debug_token", [this](const httplib::Request&, httplib::Response& res) {
      ++held_;
      std::unique_lock lock(holdMutex_);
      holdDone_.wait_for(lock, std::chrono::seconds(15), [this] { return released_; });
      res.set_content(R"({"data":{"is_valid":true,"app_id":"42","user_id":"777"}})", "application/json");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    Release();
    http_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // tanks-server settings: a SQLite store in `dir`, both providers pointed at these fakes.
  std::vector<std::pair<std::string, std::string>> ServerSettings(const servertest::TempDir& dir) const {
    return {{"storage", "sqlite:" + dir.path() + "/players.db"},
            {"google_client_id", kClientId}, {"google_key_set_url", Url("/certs")},
            {"facebook_graph_url", Url("/graph")}, {"facebook_app_id", "42"},
            {"facebook_app_secret", "fb-secret"}};
  }

  void Release() {
    std::lock_guard lock(holdMutex_);
    released_ = true;
    holdDone_.notify_all();
  }

  RsaKey published_{"k1"};
  std::atomic<bool> keyServerDown_{false};
  std::atomic<int> held_{0};
  std::mutex holdMutex_;
  std::condition_variable holdDone_;
  bool released_ = false;
  RsaKey unpublished_{"k2"};
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> keySetFetches_{0};
};

TEST_F(FakeProviders, GoogleTokensAreCheckedForSignatureKeyIssuerAudienceAndExpiry) {
  server::GoogleTokenVerifier verifier(kClientId, Url("/certs"), "https://accounts.google.com,accounts.google.com");
  auto with = [](const char* key, json value) {
    json c = Claims();
    c[key] = value;
    return c;
  };
  json header = {{"alg", "none"}, {"kid", "k1"}};
  struct Case {
    const char* what;
    std::string token;
    bool accepted;
  } cases[] = {
      {"valid", Sign(published_, "k1", Claims()), true},
      {"audience list", Sign(published_, "k1", with("aud", json::array({"other", kClientId}))), true},
      {"forged signature", Sign(unpublished_, "k1", Claims()), false},
      {"expired", Sign(published_, "k1", with("exp", Now() - 600)), false},
      {"wrong audience", Sign(published_, "k1", with("aud", "someone-else.apps.googleusercontent.com")), false},
      {"wrong issuer", Sign(published_, "k1", with("iss", "https://evil.example")), false},
      {"unknown key id", Sign(unpublished_, "k2", Claims()), false},
      {"unsigned", Base64Url(header.dump()) + "." + Base64Url(Claims().dump()) + ".", false},
      {"garbage", "not.a.token", false},
  };
  for (const Case& c : cases) {
    auto outcome = verifier.Verify(c.token);
    EXPECT_EQ(outcome.identity.has_value(), c.accepted) << c.what << ": " << outcome.reason;
    if (outcome.identity) {
      EXPECT_EQ(outcome.identity->userId, "g-1234");
      EXPECT_EQ(outcome.identity->displayName, "Ann");
    }
  }
  EXPECT_EQ(keySetFetches_, 1);  // cached between tokens
}

TEST_F(FakeProviders, FacebookTokensAreCheckedAtTheGraphEndpointForThisApp) {
  server::FacebookTokenVerifier verifier(Url("/graph"), "42", "fb-secret");
  auto good = verifier.Verify("good");
  ASSERT_TRUE(good.identity) << good.reason;
  EXPECT_EQ(good.identity->userId, "f-777");
  EXPECT_EQ(good.identity->displayName, "Bob");
  EXPECT_FALSE(verifier.Verify("revoked").identity);
  EXPECT_FALSE(verifier.Verify("other-app").identity);
  server::FacebookTokenVerifier wrongSecret(Url("/graph"), "42", "guess");
  EXPECT_FALSE(wrongSecret.Verify("good").identity);
}

TEST_F(FakeProviders, SignInThroughTheServerCreatesTheAccountOnlyForAcceptedTokens) {
  servertest::TempDir dir;
  servertest::ServerProcess server(dir.path(), ServerSettings(dir));
  int port = server.port();
  auto refused = servertest::Call(port, "POST", "/auth/google",
                                  json({{"idToken", Sign(unpublished_, "k1", Claims())}}).dump());
  EXPECT_EQ(refused.status, 401);
  auto google = servertest::Call(port, "POST", "/auth/google",
                                 json({{"idToken", Sign(published_, "k1", Claims())}}).dump());
  ASSERT_EQ(google.status, 200) << google.body;
  json g = json::parse(google.body);
  EXPECT_EQ(g["userId"], "g-1234");
  auto gold = servertest::Call(port, "GET", "/db" + servertest::GoldPath("g-1234"), "", g["session"]);
  EXPECT_EQ(json::parse(gold.body)["value"], 0);

  EXPECT_EQ(servertest::Call(port, "POST", "/auth/facebook", R"({"accessToken":"revoked"})").status, 401);
  auto facebook = servertest::Call(port, "POST", "/auth/facebook", R"({"accessToken":"good"})");
  ASSERT_EQ(facebook.status, 200) << facebook.body;
  EXPECT_EQ(json::parse(facebook.body)["displayName"], "Bob");
  EXPECT_EQ(server.Log().find("fb-secret"), std::string::npos);

  // Signing out ends the session.
  std::string session = g["session"];
  EXPECT_EQ(servertest::Call(port, "POST", "/auth/signout", "", session).status, 200);
  EXPECT_EQ(servertest::Call(port, "GET", "/db" + servertest::GoldPath("g-1234"), "", session).status, 401);
}

TEST_F(FakeProviders, ClaimsOfTheWrongTypeAndLongNamesNeverTakeTheNodeDown) {
  servertest::TempDir dir;
  servertest::ServerProcess server(dir.path(), ServerSettings(dir));
  int port = server.port();
  auto with = [](const char* key, json value) {
    json c = Claims();
    c[key] = std::move(value);
    return c;
  };
  auto google = [&](const json& claims) {
    return json({{"idToken", Sign(published_, "k1", claims)}}).dump();
  };
  const std::string cut = std::string(63, 'a');  // the long name, cut before its last character
  struct Case {
    const char* what;
    std::string provider, body;
    int status;
    std::string displayName;  // expected when accepted
  } cases[] = {
      {"subject as a number", "google", google(with("sub", 1234)), 401, ""},
      {"subject as null", "google", google(with("sub", nullptr)), 401, ""},
      {"subject as an object", "google", google(with("sub", json::object())), 401, ""},
      {"issuer as a number", "google", google(with("iss", 7)), 401, ""},
      {"issuer as a list", "google", google(with("iss", json::array({kIssuer}))), 401, ""},
      {"expiry as text", "google", google(with("exp", std::to_string(Now() + 3600))), 401, ""},
      {"issue time as text", "google", google(with("iat", "yesterday")), 401, ""},
      {"audience as a number", "google", google(with("aud", 5)), 401, ""},
      {"name of another type counts as none", "google", google(with("name", 5)), 200, ""},
      {"long Google name", "google", google(with("name", kLongName)), 200, cut},
      {"long Facebook name", "facebook", R"({"accessToken":"long-name"})", 200, cut},
      {"validity as text", "facebook", R"({"accessToken":"validity-as-text"})", 401, ""},
      {"user as an object", "facebook", R"({"accessToken":"user-as-object"})", 401, ""},
  };
  for (const Case& c : cases) {
    auto r = servertest::Call(port, "POST", "/auth/" + c.provider, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (r.status == 200) {
      json j = json::parse(r.body, nullptr, false);
      EXPECT_EQ(j.value("displayName", "?"), c.displayName) << c.what;
    }
    ASSERT_TRUE(server.running()) << c.what;
    ASSERT_EQ(servertest::Call(port, "GET", "/health").status, 200) << "after " << c.what;
  }
}

TEST_F(FakeProviders, KeysHeldWhileTheKeyServerFailsAreTrustedForTheirMaxAgeAndGraceOnly) {
  server::GoogleTokenVerifier verifier(kClientId, Url("/flaky-certs"), kIssuer, 5, /*grace=*/1);
  const std::string token = Sign(published_, "k1", Claims());
  ASSERT_TRUE(verifier.Verify(token).identity);
  keyServerDown_ = true;
  // The set's max-age (1 s) and the grace (1 s) run out; the key may have been withdrawn.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  auto outcome = verifier.Verify(token);
  EXPECT_FALSE(outcome.identity);
  EXPECT_EQ(outcome.reason, "token signed with an unknown key");
}

TEST_F(FakeProviders, ASlowProviderHoldsUpOnlyItsOwnSignIns) {
  servertest::TempDir dir;
  servertest::ServerProcess server(
      dir.path(), {{"storage", "sqlite:" + dir.path() + "/players.db"},
                   {"facebook_graph_url", Url("/slowgraph")}, {"facebook_app_id", "42"},
                   {"facebook_app_secret", "fb-secret"}, {"provider_threads", "4"},
                   {"provider_calls_per_address", "2"}, {"provider_timeout_seconds", "5"}});
  const int port = server.port();
  // Sixteen Facebook sign-ins from eight addresses, two each: four hold the provider threads
  // at the stalled Graph endpoint, the rest wait in the provider queue. The two of 127.0.0.2
  // go first and are held before the others start, so that address surely has two waiting
  // when its third comes (threads started together reach the server in any order). The
  // checks below need the calls held: the provider timeout (5 s) is the time they have,
  // generous for a busy machine.
  std::vector<int> statuses(16, -1);
  std::vector<std::thread> callers;
  auto waitHeld = [&](int n) {
    for (int i = 0; i < 1000 && held_ < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return held_.load();
  };
  int heldFirst = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 2 && (heldFirst = waitHeld(2)) != 2) break;
    callers.emplace_back([&, i] {
      statuses[i] = servertest::CallFrom("127.0.0." + std::to_string(2 + i / 2), port, "POST",
                                         "/auth/facebook", R"({"accessToken":"good"})", "", 30).status;
    });
  }
  const int held = heldFirst == 2 ? waitHeld(4) : 0;
  if (held != 4) {
    Release();
    for (auto& t : callers) t.join();
    FAIL() << "held at the Graph endpoint: " << heldFirst << " of the first two, " << held << " of four";
  }
  // An address with two sign-ins waiting gets no third.
  EXPECT_EQ(servertest::CallFrom("127.0.0.2", port, "POST", "/auth/facebook", R"({"accessToken":"good"})").status, 429);
  // Local sign-ins from another address are answered while every provider thread waits.
  for (int i = 0; i < 4; ++i) {
    auto local = servertest::CallFrom("127.0.0.30", port, "POST", "/auth/local", "{}");
    EXPECT_EQ(local.status, 200) << local.body;
  }
  // The provider calls give up after their timeout, the Graph endpoint still silent.
  for (auto& t : callers) t.join();
  for (int s : statuses) EXPECT_TRUE(s == 401 || s == 503) << s;
  Release();
  EXPECT_TRUE(server.running());
}

TEST(DisplayNames, AreCutBetweenCharacters) {
  struct Cut {
    std::string text;
    size_t max;
    std::string expected;
  } cuts[] = {
      {"abc", 64, "abc"},
      {"ab\xc3\xa9", 3, "ab"},                 // two-byte character split after its first byte
      {"ab\xc3\xa9", 4, "ab\xc3\xa9"},
      {"a\xe2\x82\xac", 3, "a"},              // euro sign, three bytes
      {"a\xf0\x9f\x98\x80", 4, "a"},         // emoji, four bytes
      {"a\xf0\x9f\x98\x80", 5, "a\xf0\x9f\x98\x80"},
      {"\xe2\x82\xac", 0, ""},
  };
  for (const Cut& c : cuts) {
    std::string got(server::Utf8Prefix(c.text, c.max));
    EXPECT_EQ(got, c.expected) << c.text << " at " << c.max;
    EXPECT_TRUE(server::IsValidUtf8(got));
  }
  const char* invalid[] = {"\xc3", "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"};
  for (const char* t : invalid) EXPECT_FALSE(server::IsValidUtf8(t)) << t;
}

TEST_F(FakeProviders, TheGameSignsInThroughTheAccountServerWithProviderTokens) {
  servertest::TempDir dir;
  auto server = std::make_unique<servertest::ServerProcess>(dir.path(), ServerSettings(dir));
  platform::MainThreadQueue queue;
  auto services = platform::ConnectAccountServer("http://127.0.0.1:" + std::to_string(server->port()),
                                                 dir.path() + "/device.json", "Player", queue);
  platform::AuthService& auth = *services.auth;
  ASSERT_TRUE(servertest::PumpUntil(queue, [&] { return auth.currentUser().has_value(); }));
  const std::string deviceAccount = auth.currentUser()->userId;
  int changes = 0;
  auth.stateChanged().Add([&] { ++changes; });

  auto signIn = [&](const platform::AuthCredential& credential) {
    std::optional<platform::SignInResult> result;
    auth.SignIn(credential, [&](const platform::SignInResult& r) { result = r; });
    EXPECT_TRUE(servertest::PumpUntil(queue, [&] { return result.has_value(); }));
    return result.value_or(platform::SignInResult{});
  };
  auto read = [&](const std::string& path) {
    std::optional<platform::DataResult> result;
    services.database->Read(path, [&](const platform::DataResult& r) { result = r; });
    EXPECT_TRUE(servertest::PumpUntil(queue, [&] { return result.has_value(); }));
    return result.value_or(platform::DataResult{});
  };

  // Refusals fault with the server's reason, never the token, and leave the account as it was.
  const std::string forged = Sign(unpublished_, "k1", Claims());
  struct Refusal {
    platform::AuthCredential credential;
    const char* reason;
  } refusals[] = {
      {platform::GoogleCredential(forged), "bad signature"},
      {platform::GoogleCredential(Sign(published_, "k1", [] { json c = Claims(); c["exp"] = Now() - 600; return c; }())), "expired"},
      {platform::FacebookCredential("revoked"), "not valid"},
      {platform::FacebookCredential("other-app"), "another app"},
      {platform::GoogleCredential(""), "no token"},
  };
  for (const Refusal& r : refusals) {
    platform::SignInResult result = signIn(r.credential);
    EXPECT_TRUE(result.faulted) << r.reason;
    EXPECT_FALSE(result.user.has_value()) << r.reason;
    EXPECT_NE(result.error.find(r.reason), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(platform::ProviderName(r.credential.provider)), std::string::npos) << result.error;
    if (!r.credential.token.empty()) {
      EXPECT_EQ(result.error.find(r.credential.token), std::string::npos);
    }
  }
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(auth.currentUser()->userId, deviceAccount);

  // A Google token signed by the published key signs the game in as that account, whose first
  // values the server created and whose session the database now uses.
  platform::SignInResult google = signIn(platform::GoogleCredential(Sign(published_, "k1", Claims())));
  ASSERT_FALSE(google.faulted) << google.error;
  ASSERT_TRUE(google.user.has_value());
  EXPECT_EQ(google.user->userId, "g-1234");
  EXPECT_EQ(google.user->displayName, "Ann");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(auth.currentUser()->userId, "g-1234");
  EXPECT_EQ(read(servertest::GoldPath("g-1234").substr(1)).snapshot.AsInt32(), 0);
  EXPECT_EQ(read(servertest::BattlesPath("g-1234").substr(1)).snapshot.AsInt32(), 1);
  EXPECT_TRUE(read(servertest::GoldPath(deviceAccount).substr(1)).faulted);  // no longer this session's

  // A Facebook token checked at the Graph endpoint switches to that account.
  platform::SignInResult facebook = signIn(platform::FacebookCredential("good"));
  ASSERT_FALSE(facebook.faulted) << facebook.error;
  EXPECT_EQ(facebook.user->userId, "f-777");
  EXPECT_EQ(auth.currentUser()->displayName, "Bob");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(read(servertest::BattlesPath("f-777").substr(1)).snapshot.AsInt32(), 1);

  // The device's own credential is not a provider token: refused, the account stays.
  platform::SignInResult local = signIn(platform::LocalCredential());
  EXPECT_TRUE(local.faulted);
  EXPECT_EQ(auth.currentUser()->userId, "f-777");

  // With the server gone the sign-in faults instead of hanging or succeeding.
  server.reset();
  platform::SignInResult unreachable = signIn(platform::GoogleCredential(Sign(published_, "k1", Claims())));
  EXPECT_TRUE(unreachable.faulted);
  EXPECT_FALSE(unreachable.error.empty());
  EXPECT_EQ(auth.currentUser()->userId, "f-777");
  services.database.reset();
}

}  // namespace
