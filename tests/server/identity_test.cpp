// Google and Facebook sign-in against a fake key set and Graph endpoint on 127.0.0.1, with
// RSA keys made for the test (cjose over OpenSSL): the verifiers, the server's sign-in routes,
// and the game's remote authentication service signing in through them.
#include <cjose/cjose.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/account_server.h"
#include "server/identity.h"
#include "server_process.h"

using nlohmann::json;

namespace {

const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
const char* kIssuer = "https://accounts.google.com";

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
                   {"user_id", "777"}};
      res.set_content(json({{"data", data}}).dump(), "application/json");
    });
    http_.Get("/graph/me", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"id":"777","name":"Bob"})", "application/json");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    http_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  RsaKey published_{"k1"};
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
  servertest::ServerProcess server(
      dir.path(), {{"storage", "sqlite:" + dir.path() + "/players.db"},
                   {"google_client_id", kClientId}, {"google_key_set_url", Url("/certs")},
                   {"facebook_graph_url", Url("/graph")}, {"facebook_app_id", "42"},
                   {"facebook_app_secret", "fb-secret"}});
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

TEST_F(FakeProviders, TheGameSignsInThroughTheAccountServerWithProviderTokens) {
  servertest::TempDir dir;
  auto server = std::make_unique<servertest::ServerProcess>(
      dir.path(), std::vector<std::pair<std::string, std::string>>{
                      {"storage", "sqlite:" + dir.path() + "/players.db"},
                      {"google_client_id", kClientId}, {"google_key_set_url", Url("/certs")},
                      {"facebook_graph_url", Url("/graph")}, {"facebook_app_id", "42"},
                      {"facebook_app_secret", "fb-secret"}});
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
